/*
 * Replaces a file's contents in one step. write_file_atomically opens the target's folder once and
 * does every later step relative to that descriptor. It creates an O_TMPFILE file, or a named
 * ".tmp" file when that is refused or disabled, then writes, chmods and fsyncs it. An unnamed file
 * is then linked under a fresh name, which is renamed over the target before the folder is
 * fsynced. Fd closes each descriptor on every return, and the fail lambda removes a named
 * temporary file left by an error.
 */
#include "image_export/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>

#include "image_export/image_paths.hpp"
#include "image_export/save_pause.hpp"

namespace ossel::image_export {

namespace {

constexpr char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// Owns one descriptor and closes it on destruction or when reset replaces it; copying is deleted
// so no descriptor is closed twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Loops because write may take fewer bytes than asked, and each call is capped at 1 GiB (1 << 30).
// EINTR retries the same chunk, and a zero return ends with an error instead of spinning.
std::optional<std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, std::min<std::size_t>(left, std::size_t(1) << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error_text(errno);
        }
        if (n == 0) return std::string("failed to write whole buffer");
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

// Looked up through the folder already opened, so that the mode comes from the file that is
// replaced, even when the folder's path has since come to name another folder.
mode_t mode_for(int dir_fd, const std::string& target_name) {
    struct stat st {};
    // Only a regular file's bits (07777, setuid, setgid and sticky included) are kept; a missing
    // or non-regular target gets the umask default, e.g. umask 022 gives 0644.
    if (::fstatat(dir_fd, target_name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return 0666 & ~static_cast<mode_t>(current_umask());
}

struct Split {
    std::string folder;
    std::string name;
};

// "/a/b.png" gives "/a" and "b.png"; "/b.png" gives "/" and "b.png", since a slash at 0 would
// otherwise leave an empty folder.
Split split_target(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    return {slash == 0 ? std::string("/") : target.substr(0, slash), target.substr(slash + 1)};
}

// Keeps the root from doubling its slash: "/" and "x" give "/x".
std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

// Reads the octal Umask field of /proc/self/status, because umask() can only be read by setting
// it, and changing it even briefly would affect files other threads create meanwhile; with no such
// file or field it assumes 022.
unsigned current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

std::string random_temporary_name() {
    // One engine per thread, seeded once, so concurrent callers share no state; 0 to 61 indexes
    // the 62 characters of kNameChars.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 61);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kNameChars[pick(engine)];
    return name;
}

std::optional<std::string> write_file_atomically(const std::string& target, std::span<const std::uint8_t> bytes,
                                                 const AtomicWriteHooks& hooks) {
    const auto [folder, target_name] = split_target(target);
    // The hook supplies only the six characters, so ".tmp" is added here to give both sources the
    // same shape.
    auto draw = [&] { return hooks.draw_name ? ".tmp" + hooks.draw_name() : random_temporary_name(); };
    // Every later call goes through this descriptor, so a path that comes to name another folder
    // after this point does not redirect the write.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return os_error_text(errno) + " at path " + quoted(folder);
    if (hooks.after_folder_opened) hooks.after_folder_opened(folder);

    // 1. The file, unnamed where the file system can, else under a fresh name.
    Fd file(hooks.allow_unnamed ? ::openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1);
    std::string temp_name;
    // True only when O_TMPFILE succeeded; otherwise file holds -1 and a named file is created
    // below.
    const bool unnamed = file.get() >= 0;
    auto draw_and_create = [&](auto&& create) -> std::optional<std::string> {
        // Retries only on EEXIST, a name collision, up to kTemporaryNameAttempts (65,536) times;
        // any other errno ends at once with that path. On success temp_name records the name so
        // fail can remove it.
        for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
            const std::string name = draw();
            if (create(name)) {
                temp_name = name;
                return std::nullopt;
            }
            if (errno != EEXIST) return os_error_text(errno) + " at path " + quoted(join(folder, name));
        }
        return "too many temporary files exist at path " + quoted(folder);
    };
    if (!unnamed) {
        if (auto error = draw_and_create([&](const std::string& name) {
                // O_EXCL and O_NOFOLLOW never reuse or follow an existing entry; 0600 holds until
                // fchmod sets the final bits.
                file.reset(::openat(dir.get(), name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
                return file.get() >= 0;
            }))
            return error;
    }
    // Used only in error texts: the folder for an unnamed file, which has no path of its own.
    const std::string where = unnamed ? folder : join(folder, temp_name);
    auto fail = [&](std::string text) -> std::optional<std::string> {
        // An unnamed file has no entry to remove and disappears when its Fd closes.
        if (!temp_name.empty()) ::unlinkat(dir.get(), temp_name.c_str(), 0);
        return text;
    };

    // 2. Bytes, permission bits, flush.
    if (auto error = write_all(file.get(), bytes)) return fail(*error + " at path " + quoted(where));
    // Set before the rename, so the target never appears with the temporary 0600.
    if (::fchmod(file.get(), mode_for(dir.get(), target_name)) != 0) return fail(os_error_text(errno) + " at path " + quoted(where));
    // Flushed before the rename, so the target's name never points at data not yet on disk.
    if (::fsync(file.get()) != 0) return fail(os_error_text(errno));
    pause_for_test("written");

    // 3. A name for the unnamed file, for the moment of the rename.
    if (unnamed) {
        // Linking through /proc/self/fd/N with AT_SYMLINK_FOLLOW gives the O_TMPFILE file a name;
        // a failure here leaves temp_name empty, so fail has nothing to unlink.
        const std::string self = "/proc/self/fd/" + std::to_string(file.get());
        if (auto error = draw_and_create([&](const std::string& name) {
                return ::linkat(AT_FDCWD, self.c_str(), dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
            }))
            return error;
    }

    // 4. The rename over the target, then the folder's entry to the disk.
    if (hooks.before_rename) {
        if (auto injected = hooks.before_rename(join(folder, temp_name)))
            return fail("failed to persist temporary file: " + *injected);
    }
    // Both names are in the folder opened above, so the rename replaces the target in one step.
    if (::renameat(dir.get(), temp_name.c_str(), dir.get(), target_name.c_str()) != 0)
        return fail("failed to persist temporary file: " + os_error_text(errno));
    // The name now belongs to the target, so nothing is left to remove.
    temp_name.clear();
    ::fsync(dir.get());
    pause_for_test("renamed");
    return std::nullopt;
}

}  // namespace ossel::image_export
