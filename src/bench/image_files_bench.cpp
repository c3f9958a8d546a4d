// The host's side of opening and saving: a file read into its Base64 record, and a write
// request parsed, decoded and written through the temporary file. Sizes are those of a
// 1024×704 and a 4096×4096 PNG of a photograph.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

#include "image_export/base64.hpp"
#include "image_export/image_commands.hpp"
#include "router/commands.hpp"

using namespace ossel;
namespace fs = std::filesystem;

namespace {

// Milliseconds since t0 on the steady clock, as a double so that fractions of a millisecond are
// kept.
double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    // The process id in the folder name keeps runs that overlap from sharing or removing each
    // other's files.
    const fs::path folder = fs::temp_directory_path() / ("ossel-image-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The fixed seed makes every run write the same bytes, so timings can be compared across runs.
    std::mt19937 rng(7);
    for (const auto& [label, bytes] : {std::pair{"1024x704", std::size_t(1'300'000)}, std::pair{"4096x4096", std::size_t(26'000'000)}}) {
        std::vector<std::uint8_t> file(bytes);
        for (auto& b : file) b = static_cast<std::uint8_t>(rng());
        // The eight-byte PNG signature overwrites the start of the random bytes, so the file
        // begins the way a PNG does.
        const std::uint8_t sig[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
        std::copy(std::begin(sig), std::end(sig), file.begin());
        const std::string path = (folder / (std::string(label) + ".png")).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

        image_export::ImageFiles files;
        auto t0 = std::chrono::steady_clock::now();
        const auto read = image_export::read_image(path, files);
        const double read_ms = since(t0);

        // The body has the shape of a write_image_file request: the path plus the whole file in
        // Base64. Encoding it is not part of any timed span.
        const std::string body = "{\"path\":\"" + path + "\",\"data\":\"" + image_export::base64_encode(file) + "\"}";
        t0 = std::chrono::steady_clock::now();
        auto args = host::decode_command_args(*host::find_command("write_image_file"), body);
        const double parse_ms = since(t0);
        // std::get throws std::bad_variant_access if the parsed arguments hold another
        // alternative.
        auto& w = std::get<host::WriteArgs>(*args.args);
        t0 = std::chrono::steady_clock::now();
        // The Base64 text is moved out of the parsed arguments, so its decoding and the write are
        // timed together.
        const auto written = image_export::write_image_file(w.path, std::move(w.data), files);
        const double write_ms = since(t0);
        // The temporary error string built for a failure lives until printf returns.
        std::printf("host %s (%.1f MB file): read + Base64 record %.0f ms (%zu bytes), request parse %.0f ms, decode + write %.0f ms%s\n",
                    label, double(bytes) / 1e6, read_ms, read.json.size(), parse_ms, write_ms,
                    written.failed() ? (" FAILED: " + written.error).c_str() : "");
    }
    // Removes both test files together with the folder.
    fs::remove_all(folder);
    return 0;
}
