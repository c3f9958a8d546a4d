/*
 * Exercises the image file layer end to end against real temporary folders: format and signature
 * checks, path validation, strict Base64, reading images into JSON records, writing them back,
 * atomic replacement, the shared ImageFiles set, file dialog specs and the update download link.
 * Reading an image, or choosing one through a save dialog, registers its canonical path in an
 * ImageFiles set. The write functions refuse any path not registered there, so most write tests
 * read or choose first. Failed writes are checked to leave the target's bytes and the folder's
 * listing unchanged. FakeDialogs stands in for the dialogs: it returns a scripted answer and
 * records each spec it was shown.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "image_export/atomic_write.hpp"
#include "image_export/base64.hpp"
#include "image_export/image_commands.hpp"
#include "image_export/image_paths.hpp"
#include "image_export/update_download.hpp"

using namespace ossel::image_export;
namespace fs = std::filesystem;

namespace {

// kPng starts with the bytes has_image_signature accepts for png and adds three filler bytes; kJpg
// does the same for jpg with one filler byte, as the signature test confirms.
const std::vector<std::uint8_t> kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
const std::vector<std::uint8_t> kJpg = {0xFF, 0xD8, 0xFF, 0xE0, 9};

// A folder of the test's own, removed afterwards.
struct Folder {
    fs::path path;
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern is a mutable std::string
    // passed through data().
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "ossel-image-XXXXXX").string();
        path = mkdtemp(pattern.data());
        // Canonicalising lets expected paths compare equal to the canonical paths the code under
        // test returns, even when the temporary directory is reached through a link.
        path = fs::canonical(path);
    }
    // remove_all deletes the folder and everything a test left in it, including links, pipes and
    // sparse files.
    ~Folder() { fs::remove_all(path); }
    std::string file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const auto p = path / name;
        // The bytes are written verbatim in binary mode. The temporary stream closes at the end of
        // the statement, so the file is complete before its path is returned.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p.string();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        // directory_iterator gives no fixed order, so the listing is sorted before it is compared
        // with fixed vectors.
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::vector<std::uint8_t> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a file that cannot be opened yields an empty vector, not an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string b64(const std::vector<std::uint8_t>& bytes) { return base64_encode(bytes); }

// Dialogs that answer from a script and remember what they were asked to show.
struct FakeDialogs final : FileDialogs {
    std::vector<DialogSpec> shown;
    std::vector<std::string> labels;
    // Every run returns this answer; a default-built one acts as a cancel, which is how the dialog
    // spec test gets "null".
    DialogAnswer next;
    DialogAnswer run(const DialogSpec& spec, const std::string& label) override {
        shown.push_back(spec);
        labels.push_back(label);
        return next;
    }
    int cancel(const std::string&) override { return 0; }
};

}  // namespace

// Only the last component's extension counts, compared case-blind, and JPEG is folded to jpg.
// Trailing slashes and dots are dropped first, so "/a/b.png/." still gives png, while "/a.png/b"
// has no extension of its own. A lone leading dot (".png") is a name, not an extension. Unlisted
// extensions, longer ones like pngx and non-text bytes all get the one shared message.
TEST(ImageFormat, FromTheLastComponentsExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b.png", "png"},      {"/a/CAT.JPEG", "jpg"},   {"/a/x.Jpg", "jpg"},  {"/a/sky.EXR", "exr"},
        {"/a/b.tar.png", "png"},  {"/a/b.png/", "png"},     {"/a/./b.png/.", "png"},
        {"/a/.png", ""},          {"/a/b.", ""},            {"/a/b", ""},         {"/a/..", ""},
        {"/a/b.gif", "gif"},      {"/a/b.WebP", "webp"},    {"/a/b.bmp", "bmp"},  {"/a/b.tif", ""},
        {"/a/b.pngx", ""},        {"", ""},             {"/", ""},
        {"/a/b.\xff\xfe", ""},    {"/a.png/b", ""},         {"relative.png", "png"},
    };
    for (const auto& [path, format] : cases) {
        const auto r = image_format_from_path(path);
        if (format.empty()) {
            EXPECT_FALSE(r.value) << path;
            EXPECT_EQ(r.error, "Choose a PNG, JPG, WebP, GIF, BMP or EXR image.") << path;
        } else {
            EXPECT_EQ(r.value.value_or("-"), format) << path;
        }
    }
}

// A png match needs all eight signature bytes, so seven bytes fail, and so do eight with the last
// one changed. jpg needs three, so exactly three pass and two fail, and a change in the first or
// third byte fails.
TEST(ImageFormat, SignaturesAreCheckedToTheirFullLength) {
    struct Case {
        const char* format;
        std::vector<std::uint8_t> data;
        bool matches;
    };
    const Case cases[] = {
        {"png", kPng, true},
        {"png", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, false},
        {"png", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0B}, false},
        {"jpg", kJpg, true},
        {"jpg", {0xFF, 0xD8, 0xFF}, true},
        {"jpg", {0xFF, 0xD8}, false},
        {"jpg", {0xFF, 0xD8, 0x00, 0xE0}, false},
        {"jpg", {0xFE, 0xD8, 0xFF, 0xE0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_image_signature(c.format, c.data), c.matches) << c.format << " of " << c.data.size() << " bytes";
    }
}

TEST(ImagePath, RefusesRelativeRootAndNamelessPathsAndCanonicalisesTheRest) {
    Folder f;
    fs::create_directory(f.path / "sub");
    // link points at sub, so paths through it must come back resolved to sub.
    fs::create_symlink(f.path / "sub", f.path / "link");
    const std::string root = f.path.string();
    // Expected values starting with "!" are error texts; the rest are canonical paths. Only the
    // folder part must exist, so "/x.png" passes without a file. "/sub/.." resolves to a folder
    // and leaves no filename, and a missing folder reports the system's own error text.
    const std::pair<std::string, std::string> cases[] = {
        {"x.png", "!Choose an absolute image path."},
        {"", "!Choose an absolute image path."},
        {"/", "!Choose a folder."},
        {"//", "!Choose a folder."},
        {root + "/x.png", root + "/x.png"},
        {root + "//sub/./x.png", root + "/sub/x.png"},
        {root + "/link/x.png", root + "/sub/x.png"},
        {root + "/sub/x.png/", root + "/sub/x.png"},
        {root + "/sub/..", "!Choose a filename."},
        {root + "/gone/x.png", "!No such file or directory (os error 2)"},
        {root + "/gone/..", "!No such file or directory (os error 2)"},  // the folder is checked first
        {"/x.png", "/x.png"},
    };
    for (const auto& [path, want] : cases) {
        const auto r = validate_image_path(path);
        if (want[0] == '!') {
            EXPECT_EQ(r.error, want.substr(1)) << path;
        } else {
            EXPECT_EQ(r.value.value_or(r.error), want) << path;
        }
    }
}

// The cases cover both padding forms and the alphabet's last two symbols ("+/+/" gives fb ff bf).
// They also cover refusals for bad lengths, whitespace, URL-safe symbols and non-ASCII bytes.
TEST(Base64, StrictDecodingTable) {
    struct Case {
        std::string text;
        std::string bytes;  // when accepted
        bool ok;
    };
    // Nonzero leftover bits are refused. In "QR==" the twelve bits of Q (16) and R (17) give the
    // byte 'A' and leave 0001. In "QUJ=" the eighteen bits leave J's low two bits, 01, set.
    const Case cases[] = {
        {"", "", true},
        {"QUJD", "ABC", true},
        {"QUI=", "AB", true},
        {"QQ==", "A", true},
        {"+/+/", "\xfb\xff\xbf", true},
        {"QUJ", "", false},          // not a multiple of four
        {"QUJDQ", "", false},
        {"QU JD", "", false},        // whitespace
        {"QUJD\n", "", false},
        {"QUJ\r", "", false},
        {"QR==", "", false},         // unused trailing bits set
        {"QUJ=", "", false},         // "J" leaves bits set before one pad
        {"Q===", "", false},
        {"====", "", false},
        {"QQ=A", "", false},         // padding inside the last group
        {"QQ==QUJD", "", false},     // padding before the end
        {"QU-D", "", false},         // URL-safe alphabet is not standard
        {"QU_D", "", false},
        {"QUJD\xc3\xa4", "", false},
    };
    for (const auto& c : cases) {
        const auto d = base64_decode_strict(c.text);
        EXPECT_EQ(d.error.empty(), c.ok) << c.text << ": " << d.error;
        if (c.ok) {
            EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), c.bytes) << c.text;
        }
    }
    std::vector<std::uint8_t> all(1000);
    // i*7 truncated to eight bits gives a varied byte pattern, so the round trips see many
    // different symbols.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 7);
    // These lengths cover each remainder modulo three and two long runs. Each encoding must match
    // base64_length and decode back to its input.
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 999u, 1000u}) {
        const std::vector<std::uint8_t> part(all.begin(), all.begin() + long(n));
        const std::string text = base64_encode(part);
        EXPECT_EQ(text.size(), base64_length(n));
        EXPECT_EQ(base64_decode_strict(text).bytes, part) << n;
    }
    // Four bytes leave one byte in the last group, so the text ends in two pad characters, 8 in
    // all, which base64_length(4) must also give.
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{'M', 'a', 'n', 'y'}), "TWFueQ==");
}

TEST(ReadImage, RegistersTheCanonicalPathAndAnswersTheRecordInOrder) {
    Folder f;
    ImageFiles files;
    f.file("CAT.JPEG", kJpg);
    // alias.png is a link to CAT.JPEG, so the format comes from the resolved name: the record says
    // jpg although the link ends in .png.
    fs::create_symlink(f.path / "CAT.JPEG", f.path / "alias.png");
    const auto a = read_image((f.path / "." / "alias.png").string(), files);
    ASSERT_FALSE(a.failed()) << a.error;
    const std::string canonical = (f.path / "CAT.JPEG").string();
    EXPECT_EQ(a.json, "{\"path\":" + nlohmann::json(canonical).dump() + ",\"name\":\"CAT.JPEG\",\"format\":\"jpg\",\"data\":\"" +
                          b64(kJpg) + "\"}")
        << "a link is judged by its target's name, keys in the record's order";
    // Only the canonical target enters the set; the alias path itself stays unregistered.
    EXPECT_TRUE(files.contains(canonical).found);
    EXPECT_FALSE(files.contains((f.path / "alias.png").string()).found);
}

TEST(ReadImage, RefusalsRegisterNothing) {
    Folder f;
    ImageFiles files;
    // notes.txt holds PNG bytes but is refused by its extension, so content alone never decides
    // the format.
    f.file("notes.txt", kPng);
    fs::create_directory(f.path / "folder.png");
    // The named pipe carries a .png name to show that files other than regular ones are refused by
    // type.
    ASSERT_EQ(mkfifo((f.path / "pipe.png").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"notes.png", "Choose an absolute image path."},
        {(f.path / "missing.png").string(), "No such file or directory (os error 2)"},
        {(f.path / "notes.txt").string(), "Choose a PNG, JPG, WebP, GIF, BMP or EXR image."},
        {(f.path / "folder.png").string(), "Choose an image file, not a folder or a device."},
        // Nobody writes into the pipe: a blocking open would never return.
        {(f.path / "pipe.png").string(), "Choose an image file, not a folder or a device."},
        {"/dev/null/x.png", "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_image(c.path, files).error, c.error) << c.path;
    // This write is refused as never opened, which shows the refused read of folder.png registered
    // nothing.
    EXPECT_EQ(write_image_file((f.path / "folder.png").string(), b64(kPng), files).error,
              "Choose the image with Open or Save As before saving to it.");
}

TEST(ReadImage, LimitIsExactlyThreeHundredMebibytes) {
    Folder f;
    ImageFiles files;
    const std::string at = (f.path / "at.png").string();
    const std::string past = (f.path / "past.png").string();
    // at holds exactly kMaxImageFileBytes and past holds one byte more.
    for (const auto& [path, size] : {std::pair{at, kMaxImageFileBytes}, std::pair{past, kMaxImageFileBytes + 1}}) {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate extends each file with a hole, so the large sizes need no real disk space.
        ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);  // sparse: no disk used
        ::close(fd);
    }
    const auto big = read_image(at, files);
    ASSERT_FALSE(big.failed()) << big.error;
    // The record is image_file_info's text plus a fixed 10 characters for the data field's key and
    // quotes, plus the Base64 of every byte. So the whole file was read, up to the limit
    // inclusive.
    EXPECT_EQ(big.json.size(), image_file_info(at, "png", nullptr).size() + 10 + base64_length(kMaxImageFileBytes));
    EXPECT_EQ(read_image(past, files).error, "The image is too large.");
    // The refused read registered nothing, so writing to past is refused. at, once read, accepts a
    // small PNG in place of the large file.
    EXPECT_EQ(write_image_file(past, b64(kPng), files).error, "Choose the image with Open or Save As before saving to it.");
    EXPECT_FALSE(write_image_file(at, b64(kPng), files).failed());
}

// A folder with a PNG, a JPEG and an OpenEXR file that no one has opened yet.
struct WriteTargets {
    Folder f;
    ImageFiles files;
    const std::string png = f.file("a.png", kPng);
    const std::string jpg = f.file("b.jpg", kJpg);
    const std::string exr = f.file("c.exr", {1, 2, 3});
    const std::vector<std::uint8_t> newer = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 42};
};

TEST(WriteImage, OnlyToOpenedOrChosenPathsAndTheDataMustFit) {
    WriteTargets t;
    auto& [f, files, png, jpg, exr, newer] = t;

    // Being on disk is not enough: png was never read, so the write is refused and its bytes stay
    // as they were.
    EXPECT_EQ(write_image_file(png, b64(newer), files).error, "Choose the image with Open or Save As before saving to it.")
        << "the file exists but was never opened";
    EXPECT_EQ(bytes_of(png), kPng);
    // Reading all three registers them, so the cases below fail for reasons other than
    // registration.
    for (const auto& p : {png, jpg, exr}) ASSERT_FALSE(read_image(p, files).failed()) << p;

    struct Case {
        std::string path;
        std::string data;
        std::string error;
    };
    // exr is registered, but only PNG and JPG are writable. Each payload must carry its target's
    // signature, so swapped or truncated data and an empty string fail. b64(newer) is 12
    // characters, so the added newline makes 13, and "!" is symbol 33 at offset 0. The gone case
    // shows that path validation runs before the registration check.
    const Case cases[] = {
        {"a.png", b64(newer), "Choose an absolute image path."},
        {exr, b64(newer), "Choose PNG or JPG."},
        {jpg, b64(kPng), "The encoded image does not match its format."},
        {png, b64(kJpg), "The encoded image does not match its format."},
        {png, b64({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}), "The encoded image does not match its format."},
        {jpg, "", "The encoded image does not match its format."},
        {png, b64(newer) + "\n", "Invalid input length: 13 characters is not a multiple of four."},
        {png, "!" + b64(newer).substr(1), "Invalid symbol 33, offset 0."},
        {(f.path / "gone" / "a.png").string(), b64(newer), "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_image_file(c.path, c.data, files).error, c.error) << c.path;
    // None of the refused writes touched either file.
    EXPECT_EQ(bytes_of(png), kPng);
    EXPECT_EQ(bytes_of(jpg), kJpg);

    // One character past the limit is refused before decoding: the text is not even Base64.
    EXPECT_EQ(write_image_file(png, std::string(kMaxExportBase64Chars + 1, '*'), files).error,
              "The exported image is too large.");
    // At exactly the limit the size check passes, and the same text later fails with a different
    // error, so the limit is inclusive.
    EXPECT_NE(write_image_file(png, std::string(kMaxExportBase64Chars, '*'), files).error,
              "The exported image is too large.");

    // A well-formed write to a registered path replaces the bytes.
    EXPECT_FALSE(write_image_file(png, b64(newer), files).failed());
    EXPECT_EQ(bytes_of(png), newer);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"a.png", "b.jpg", "c.exr"})) << "no temporary file left";
}

TEST(WriteImage, TheFileAsBytesTakesTheSameRulesWithoutBase64) {
    WriteTargets t;
    auto& [f, files, png, jpg, exr, newer] = t;

    EXPECT_EQ(write_image_bytes(png, newer, files).error, "Choose the image with Open or Save As before saving to it.")
        << "the file exists but was never opened";
    for (const auto& p : {png, jpg, exr}) ASSERT_FALSE(read_image(p, files).failed()) << p;

    struct Case {
        std::string path;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    // other.png lies in an existing folder but was never read, so it gets the registration
    // message. The gone path, whose folder does not exist, gets the system error instead.
    const Case cases[] = {
        {"a.png", newer, "Choose an absolute image path."},
        {(f.path / "other.png").string(), newer, "Choose the image with Open or Save As before saving to it."},
        {exr, newer, "Choose PNG or JPG."},
        {jpg, kPng, "The encoded image does not match its format."},
        {png, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, "The encoded image does not match its format."},
        {jpg, {}, "The encoded image does not match its format."},
        {(f.path / "gone" / "a.png").string(), newer, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_image_bytes(c.path, c.bytes, files).error, c.error) << c.path;
    EXPECT_EQ(bytes_of(png), kPng);
    EXPECT_EQ(bytes_of(jpg), kJpg);

    // check_export_bytes is held to kMaxImageFileBytes: one byte over is refused and exactly the
    // limit passes. Each buffer starts with the PNG signature, so only the size can make it fail.
    std::vector<std::uint8_t> over(kMaxImageFileBytes + 1, 0);
    std::copy(kPng.begin(), kPng.end(), over.begin());
    EXPECT_EQ(check_export_bytes("png", std::move(over)).error, "The exported image is too large.");
    std::vector<std::uint8_t> at(kMaxImageFileBytes, 0);
    std::copy(kPng.begin(), kPng.end(), at.begin());
    EXPECT_TRUE(check_export_bytes("png", std::move(at)).error.empty());

    EXPECT_FALSE(write_image_bytes(png, newer, files).failed());
    EXPECT_EQ(bytes_of(png), newer);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"a.png", "b.jpg", "c.exr"})) << "nothing else written";
}

TEST(WriteImage, TheFolderRemovedSinceTheChoiceGivesTheSystemsText) {
    Folder f;
    ImageFiles files;
    FakeDialogs dialogs;
    fs::create_directory(f.path / "sub");
    dialogs.next.path = (f.path / "sub" / "x.png").string();
    ASSERT_FALSE(choose_image_file("x.png", dialogs, "main", files).failed());
    // Choosing registered sub/x.png while sub existed. Removing sub afterwards makes the write
    // fail with the system's text rather than a registration error.
    fs::remove(f.path / "sub");
    EXPECT_EQ(write_image_file((f.path / "sub" / "x.png").string(), b64(kPng), files).error,
              "No such file or directory (os error 2)");
}

TEST(AtomicWrite, KeepsTheTargetsModeAndLeavesNoTemporaryFile) {
    Folder f;
    // Each pass runs with allow_unnamed on and then off. The pass ends by removing both files, so
    // target is written anew at the top of the next.
    for (const bool unnamed : {true, false}) {
        const std::string target = f.file("kept.png", kPng);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        AtomicWriteHooks hooks;
        hooks.allow_unnamed = unnamed;
        // nullopt means success. The replaced file keeps its earlier 0640 rather than taking a
        // fresh file's default mode.
        ASSERT_EQ(write_file_atomically(target, kJpg, hooks), std::nullopt);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "unnamed " << unnamed;
        EXPECT_EQ(bytes_of(target), kJpg);

        const std::string fresh = (f.path / "fresh.png").string();
        ASSERT_EQ(write_file_atomically(fresh, kPng, hooks), std::nullopt);
        ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
        // A new file gets 0666 narrowed by the process umask.
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~current_umask()) << "unnamed " << unnamed;
        // Only the two real files remain, so no temporary is left behind in either mode.
        EXPECT_EQ(f.names(), (std::vector<std::string>{"fresh.png", "kept.png"}));
        fs::remove(target);
        fs::remove(fresh);
    }
}

TEST(AtomicWrite, TheModeComesFromTheFileInTheFolderItOpenedEvenWhenThePathMovesOn) {
    Folder f;
    fs::create_directory(f.path / "a");
    const std::string target = (f.path / "a" / "pic.png").string();
    std::ofstream(target) << "old";
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // Once the folder is open its path is made to name another folder, whose pic.png is 0644.
    AtomicWriteHooks hooks;
    // The hook runs once the writer has opened the folder. It moves that folder away and puts a
    // fresh one with a 0644 decoy at the old path.
    hooks.after_folder_opened = [](const std::string& folder) {
        fs::rename(folder, folder + "-moved");
        fs::create_directory(folder);
        std::ofstream(folder + "/pic.png") << "decoy";
        ::chmod((folder + "/pic.png").c_str(), 0644);
    };
    ASSERT_EQ(write_file_atomically(target, kPng, hooks), std::nullopt);
    const std::string written = (f.path / "a-moved" / "pic.png").string();
    // The bytes land in the moved folder with the original 0600, so the writer keeps using the
    // folder it opened instead of looking the path up again.
    EXPECT_EQ(bytes_of(written), kPng);
    struct stat st {};
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(AtomicWrite, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
    Folder f;
    const std::string target = f.file("old.png", kPng);
    // static lets the captureless hook lambda record the temporary's path.
    static std::string seen;
    for (const bool unnamed : {true, false}) {
        AtomicWriteHooks hooks;
        hooks.allow_unnamed = unnamed;
        // An error string returned by before_rename makes the write fail as a failed rename would,
        // with a fixed prefix before that message.
        hooks.before_rename = [](const std::string& temp) -> std::optional<std::string> {
            seen = temp;
            return std::string("Injected failure");
        };
        EXPECT_EQ(write_file_atomically(target, kJpg, hooks), "failed to persist temporary file: Injected failure");
        const std::string name = fs::path(seen).filename().string();
        // The hook runs in both modes and sees a temporary named ".tmp" plus six letters or
        // digits, 10 characters in all.
        EXPECT_EQ(name.size(), 10u);
        EXPECT_EQ(name.substr(0, 4), ".tmp");
        for (const char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
        // After the failure the temporary is gone and old.png keeps its original bytes.
        EXPECT_EQ(f.names(), std::vector<std::string>{"old.png"});
        EXPECT_EQ(bytes_of(target), kPng);
    }
    // Renaming over a folder fails for real.
    fs::create_directory(f.path / "dir.png");
    // Putting an entry inside dir.png keeps the folder non-empty, so renaming a file over it fails
    // in the file system itself.
    fs::create_directory(f.path / "dir.png" / "inside");
    const auto error = write_file_atomically((f.path / "dir.png").string(), kPng);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("failed to persist temporary file: ", 0), 0u) << *error;
    // Even this real failure leaves no temporary in the folder.
    EXPECT_EQ(f.names(), (std::vector<std::string>{"dir.png", "old.png"}));
}

TEST(AtomicWrite, TakenNamesAreSkippedUntilTheAttemptsRunOut) {
    Folder f;
    const std::string target = (f.path / "x.png").string();
    // .tmpAAAAAA already exists so that drawing AAAAAA collides. allow_unnamed is off to force
    // named temporaries.
    f.file(".tmpAAAAAA", {});
    static std::atomic<int> draws{0};
    AtomicWriteHooks hooks;
    hooks.allow_unnamed = false;
    // Draws 0, 1 and 2 return the taken name and the fourth returns BBBBBB. Success with draws at
    // 4 shows that each collision leads to a fresh draw.
    hooks.draw_name = [] { return std::string(draws++ < 3 ? "AAAAAA" : "BBBBBB"); };
    EXPECT_EQ(write_file_atomically(target, kPng, hooks), std::nullopt);
    EXPECT_EQ(draws.load(), 4);
    // A draw that always collides exhausts the attempts. The error names the folder, and neither
    // the target nor the existing file changes.
    hooks.draw_name = [] { return std::string("AAAAAA"); };
    draws = 0;
    EXPECT_EQ(write_file_atomically(target, kJpg, hooks),
              "too many temporary files exist at path \"" + f.path.string() + "\"");
    EXPECT_EQ(bytes_of(target), kPng);
    EXPECT_EQ(f.names(), (std::vector<std::string>{".tmpAAAAAA", "x.png"}));
}

TEST(ImageFilesSet, APoisonedSetRefusesEverythingAfterwards) {
    Folder f;
    ImageFiles files;
    FakeDialogs dialogs;
    const std::string png = f.file("a.png", kPng);
    ASSERT_FALSE(read_image(png, files).failed());
    // with_paths runs a callback on the set's paths. A throw inside comes back as an error string
    // and leaves the set poisoned.
    const auto failing = files.with_paths([](auto&) { throw std::runtime_error("out of memory"); });
    EXPECT_EQ(failing, "task failed inside the image path set: out of memory");
    const std::string poisoned = "poisoned lock: another task failed inside";
    // From then on every operation, reads, writes and both dialogs, returns the poisoned-lock
    // message, even for a path registered earlier, and the file is not touched.
    EXPECT_EQ(read_image(png, files).error, poisoned);
    EXPECT_EQ(write_image_file(png, b64(kPng), files).error, poisoned);
    dialogs.next.path = png;
    EXPECT_EQ(choose_image_file("a.png", dialogs, "main", files).error, poisoned);
    EXPECT_EQ(pick_image_file(dialogs, "main", files).error, poisoned);
    EXPECT_EQ(bytes_of(png), kPng);
}

TEST(FileDialogSpecs, TitlesFiltersAndSuggestedNames) {
    Folder f;
    ImageFiles files;
    FakeDialogs dialogs;
    // With the default answer the open dialog counts as cancelled and the record is "null".
    EXPECT_EQ(pick_image_file(dialogs, "main", files).json, "null") << "cancelled";
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const DialogSpec& open = dialogs.shown[0];
    EXPECT_EQ(open.kind, DialogSpec::Kind::Open);
    EXPECT_EQ(open.title, "Open image");
    EXPECT_EQ(open.initial_name, "");
    ASSERT_EQ(open.filters.size(), 1u);
    EXPECT_EQ(open.filters[0].name, "Images");
    // The open filter lists every readable format, with jpeg spelled both ways.
    EXPECT_EQ(open.filters[0].extensions,
              (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "gif", "bmp", "exr"}));
    EXPECT_EQ(dialogs.labels[0], "main");

    struct Case {
        std::string suggested;
        std::string initial;
        bool jpeg_first;
        std::string folder = {};
    };
    const std::string here = std::filesystem::canonical(f.path).string();
    // A suggestion ending in jpg or jpeg, in any case, puts the JPEG filter first, and the dialog
    // gets only the last component as its name ("dir/.." has none). initial_folder is set, in
    // canonical form, only for an absolute suggestion whose folder exists; a missing or relative
    // folder leaves it empty.
    const Case cases[] = {
        {"image.png", "image.png", false}, {"photo.JPEG", "photo.JPEG", true}, {"a.jpg", "a.jpg", true},
        {"noext", "noext", false},         {"", "", false},                    {"sky.exr", "sky.exr", false},
        {"/some/dir/b.jpeg", "b.jpeg", true}, {"dir/..", "", false},
        // An absolute suggestion starts in its folder when that folder exists.
        {f.path.string() + "/./anim.png", "anim.png", false, here}, {"/b.png", "b.png", false, "/"},
        {f.path.string() + "/gone/c.png", "c.png", false}, {"rel/dir/d.png", "d.png", false},
    };
    for (const auto& c : cases) {
        dialogs.shown.clear();
        EXPECT_EQ(choose_image_file(c.suggested, dialogs, "main", files).json, "null");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        const DialogSpec& save = dialogs.shown[0];
        EXPECT_EQ(save.kind, DialogSpec::Kind::Save);
        EXPECT_EQ(save.title, "Save As");
        EXPECT_EQ(save.initial_name, c.initial) << c.suggested;
        EXPECT_EQ(save.initial_folder, c.folder) << c.suggested;
        ASSERT_EQ(save.filters.size(), 2u);
        EXPECT_EQ(save.filters[0].name, c.jpeg_first ? "JPEG image" : "PNG image") << c.suggested;
        EXPECT_EQ(save.filters[1].name, c.jpeg_first ? "PNG image" : "JPEG image") << c.suggested;
        EXPECT_EQ(save.filters[c.jpeg_first ? 0 : 1].extensions, (std::vector<std::string>{"jpg", "jpeg"}));
        EXPECT_EQ(save.filters[c.jpeg_first ? 1 : 0].extensions, std::vector<std::string>{"png"});
    }
    // case_blind_pattern turns an extension into a glob that matches each letter in either case.
    EXPECT_EQ(case_blind_pattern("jpeg"), "*.[jJ][pP][eE][gG]");
    EXPECT_EQ(case_blind_pattern("png"), "*.[pP][nN][gG]");
}

TEST(ChooseImage, RegistersTheTargetWithoutCreatingIt) {
    // Only PNG and JPEG save; a name of a format that only opens is refused in these words.
    static constexpr const char* kSaves = "Save the image as PNG or JPG: choose a name ending in .png, .jpg or .jpeg.";
    Folder f;
    ImageFiles files;
    FakeDialogs dialogs;
    // The "." in the chosen path shows it is canonicalised before it is registered and reported.
    dialogs.next.path = (f.path / "." / "new.png").string();
    const auto a = choose_image_file("image.png", dialogs, "main", files);
    ASSERT_FALSE(a.failed()) << a.error;
    const std::string target = (f.path / "new.png").string();
    // A chosen target's record has no data field, because nothing is read.
    EXPECT_EQ(a.json, "{\"path\":" + nlohmann::json(target).dump() + ",\"name\":\"new.png\",\"format\":\"png\"}");
    EXPECT_TRUE(f.names().empty()) << "the choice alone creates no file";
    // The choice alone registered the path, so a write to it is allowed and creates the file.
    EXPECT_FALSE(write_image_file(target, b64(kPng), files).failed());
    EXPECT_EQ(bytes_of(target), kPng);

    // Names of formats that only open, unknown extensions and missing folders are all refused, and
    // none of them enters the set.
    for (const auto& [chosen, error] :
         {std::pair{(f.path / "sky.exr").string(), kSaves}, std::pair{(f.path / "anim.gif").string(), kSaves},
          std::pair{(f.path / "photo.webp").string(), kSaves}, std::pair{(f.path / "old.BMP").string(), kSaves},
          std::pair{(f.path / "notes.txt").string(), kSaves},
          std::pair{(f.path / "gone" / "a.png").string(), "No such file or directory (os error 2)"}}) {
        dialogs.next.path = chosen;
        EXPECT_EQ(choose_image_file("image.png", dialogs, "main", files).error, error) << chosen;
        EXPECT_FALSE(files.contains(chosen).found) << chosen;
    }
    // A dialog that fails passes its error text through unchanged.
    dialogs.next = {std::nullopt, "The file dialog could not be shown."};
    EXPECT_EQ(choose_image_file("image.png", dialogs, "main", files).error, "The file dialog could not be shown.");
}

TEST(UpdateDownload, VersionRuleAndInstallerAddress) {
    // A version must be three dot-separated decimal numbers, with no leading zero except a lone 0.
    // It may have no sign, no fourth part, no whitespace and no digits outside ASCII.
    const std::pair<std::string, bool> versions[] = {
        {"1.0.3", true},  {"0.0.0", true},   {"10.20.30", true}, {"1.2", false},   {"1.02.3", false},
        {"01.0.2", false}, {"1.0.2.4", false}, {"1..2", false},   {"", false},      {"1.0.x", false},
        {"1.0.+3", false}, {"1.0.3 ", false}, {"١.0.3", false},
    };
    for (const auto& [version, ok] : versions) {
        std::vector<std::string> opened;
        // The opener is called only for an accepted version, with a URI built from the host and
        // the version.
        const auto error = open_update_download(version, "example.test", [&](const std::string& uri) {
            opened.push_back(uri);
            return std::optional<std::string>();
        });
        if (ok) {
            EXPECT_EQ(error, std::nullopt) << version;
            EXPECT_EQ(opened, std::vector<std::string>{"https://example.test/OsselPaint/OsselPaint_" + version + "_x64.deb"});
        } else {
            EXPECT_EQ(error, "Invalid release version") << version;
            EXPECT_TRUE(opened.empty()) << version;
        }
    }
    // The opener's own failure text becomes the result.
    EXPECT_EQ(open_update_download("1.0.3", "x", [](const std::string&) { return std::optional<std::string>("no browser"); }),
              "no browser");
}
