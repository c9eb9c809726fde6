// Libraries cut short are found before the loader maps them (it would map them whole, and the process would die
// by SIGBUS at the first touch of the missing part); the search for them follows the loader's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/elf_load_facts.h"
#include "platform/files/library_damage.h"
#include "platform/files/library_search.h"
#include "platform/files/loader_cache.h"
#include "support/temp_home.h"

namespace vel::platform {
namespace {

namespace fs = std::filesystem;

// The defaults describe a whole x86-64 library with no dependencies, so a test names just the
// fields in which its library differs.
struct CraftedLibrary {
    std::string soname;
    std::vector<std::string> needed;
    std::string runpath;
    std::uint64_t loadBytesPastTheEnd = 0;  // the load segment claims this much more than the file holds
    std::uint16_t machine = EM_X86_64;
    unsigned char elfClass = ELFCLASS64;
    bool zeroFilledSegment = false;  // a further load segment of no file bytes, its offset past the end
};

// Copies the value as it lies in memory, so T must be trivially copyable. The numbers come out in
// the host's byte order, which agrees with the little-endian mark craft puts in the header on
// x86-64.
template <typename T>
void append(std::vector<std::uint8_t>& bytes, const T& value) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// A shared object as the loader reads it: header, a load segment over the whole file, and a dynamic segment
// with its string table.
std::vector<std::uint8_t> craft(const CraftedLibrary& library) {
    // Offset 0 holds the empty string. The lambda below notes the table's size before adding a
    // name, and that is the offset the dynamic entry needs.
    std::string strings(1, '\0');
    const auto text = [&](const std::string& value) {
        const auto at = static_cast<std::uint64_t>(strings.size());
        strings += value + '\0';
        return at;
    };
    // All names have to be in the string table before its size is used further down to place the
    // dynamic segment; a name added later would shift everything behind it.
    std::vector<Elf64_Dyn> dynamic;
    for (const std::string& name : library.needed) dynamic.push_back({DT_NEEDED, {text(name)}});
    if (!library.soname.empty()) dynamic.push_back({DT_SONAME, {text(library.soname)}});
    if (!library.runpath.empty()) dynamic.push_back({DT_RUNPATH, {text(library.runpath)}});
    const std::uint16_t segments = library.zeroFilledSegment ? 3 : 2;
    // The strings follow the program headers: 64 + 2 * 56 = 176, or 232 with the third segment.
    const std::uint64_t stringsAt = sizeof(Elf64_Ehdr) + segments * sizeof(Elf64_Phdr);
    std::uint64_t dynamicAt = stringsAt + strings.size();
    // Rounds up to a multiple of 8. An empty string table ends at 176 + 1 = 177, remainder 1, so 7
    // is added and the segment starts at 184. The outer remainder keeps an aligned offset from
    // moving by 8.
    dynamicAt += (8 - dynamicAt % 8) % 8;
    // DT_STRTAB holds an address, not a file offset. The two are equal here because the load
    // segment maps offset 0 at address 0.
    dynamic.push_back({DT_STRTAB, {stringsAt}});
    dynamic.push_back({DT_STRSZ, {strings.size()}});
    dynamic.push_back({DT_NULL, {0}});
    const std::uint64_t size = dynamicAt + dynamic.size() * sizeof(Elf64_Dyn);

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = library.elfClass;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = library.machine;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = segments;
    // Only the segment's claim grows; the file itself stays at its real size. That is how a
    // library cut short looks: its headers promise more than is there.
    const std::uint64_t loadBytes = size + library.loadBytesPastTheEnd;
    const Elf64_Phdr load{PT_LOAD, PF_R, 0, 0, 0, loadBytes, loadBytes, 0x1000};
    const Elf64_Phdr dynamicSegment{PT_DYNAMIC, PF_R, dynamicAt, dynamicAt, dynamicAt,
                                    dynamic.size() * sizeof(Elf64_Dyn), dynamic.size() * sizeof(Elf64_Dyn), 8};
    std::vector<std::uint8_t> bytes;
    append(bytes, header);
    append(bytes, load);
    append(bytes, dynamicSegment);
    // With a file size of 0 this segment takes nothing from the file, only 4096 bytes of zeroed
    // memory. Its offset of 1 MiB must therefore not count towards the size the file should have.
    if (library.zeroFilledSegment) append(bytes, Elf64_Phdr{PT_LOAD, PF_R | PF_W, 1u << 20, 1u << 20, 1u << 20, 0, 4096, 0x1000});
    bytes.insert(bytes.end(), strings.begin(), strings.end());
    // Fills the gap after the strings so that the dynamic entries land exactly at the offset given
    // in their program header.
    bytes.resize(dynamicAt, 0);
    for (const Elf64_Dyn& entry : dynamic) append(bytes, entry);
    return bytes;
}

ElfLoadFacts factsOf(const std::vector<std::uint8_t>& bytes) {
    return readElfLoadFacts(bytes.size(), [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        // A read that does not fit is refused as a whole, as for a file that ends too early.
        // Comparing against what is left after the offset keeps the sum from overflowing.
        if (offset > bytes.size() || bytes.size() - offset < out.size()) return false;
        std::memcpy(out.data(), bytes.data() + offset, out.size());
        return true;
    });
}

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(ElfLoadFacts, TellWhatTheLoaderTakesFromAnObject) {
    const std::vector<std::uint8_t> whole =
        craft({.soname = "libwhole.so.1", .needed = {"libc.so.6", "libm.so.6"}, .runpath = "$ORIGIN/lib"});
    const ElfLoadFacts facts = factsOf(whole);
    EXPECT_EQ(facts.kind, ElfLoadFacts::Kind::ForThisMachine);
    EXPECT_FALSE(facts.cutShort());
    // The load segment covers the whole file, so the end of the loaded bytes equals the file size.
    // One byte less in the file would make it cut short.
    EXPECT_EQ(facts.loadEnd, whole.size());
    EXPECT_EQ(facts.soname, "libwhole.so.1");
    EXPECT_EQ(facts.needed, (std::vector<std::string>{"libc.so.6", "libm.so.6"}));
    EXPECT_EQ(facts.runpath, "$ORIGIN/lib");

    // Being cut short is told only of an object meant for this machine whose headers can be read.
    // At 40 bytes the 64-byte header is incomplete, at 100 the program headers (up to 176) are, so
    // both are Unusable. With 20 bytes off the end the headers are intact and the load segment
    // claims 20 bytes too many, which is cut short. The aarch64 object claims too much as well,
    // but stays OtherMachine.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        ElfLoadFacts::Kind kind;
        bool cutShort;
    } cases[] = {
        {"segments past the end", craft({.soname = "libcut.so.1", .loadBytesPastTheEnd = 4096}),
         ElfLoadFacts::Kind::ForThisMachine, true},
        {"a zero-filled segment whose offset is past the end", craft({.zeroFilledSegment = true}),
         ElfLoadFacts::Kind::ForThisMachine, false},
        {"another machine", craft({.loadBytesPastTheEnd = 4096, .machine = EM_AARCH64}),
         ElfLoadFacts::Kind::OtherMachine, false},
        {"another class", craft({.elfClass = ELFCLASS32}), ElfLoadFacts::Kind::OtherMachine, false},
        {"no ELF object", std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 'b'},
         ElfLoadFacts::Kind::Unusable, false},
        {"cut inside the header", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 40),
         ElfLoadFacts::Kind::Unusable, false},
        {"cut inside the program headers", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 100),
         ElfLoadFacts::Kind::Unusable, false},
        {"cut inside the dynamic segment", std::vector<std::uint8_t>(whole.begin(), whole.end() - 20),
         ElfLoadFacts::Kind::ForThisMachine, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ElfLoadFacts read = factsOf(c.bytes);
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.cutShort(), c.cutShort);
    }
    // Cut at every length, nothing is read out of bounds (the sanitizer builds would say so).
    for (std::size_t size = 0; size < whole.size(); ++size) factsOf(std::vector(whole.begin(), whole.begin() + size));
}

// A cache as ldconfig writes it: header, entries, then the strings they point at.
std::vector<std::uint8_t> craftCache(const std::vector<std::tuple<std::int32_t, std::string, std::string, std::uint64_t>>& entries) {
    // The header is 48 bytes: the 20-byte magic, the entry count, then zeros. An entry takes 24:
    // flags, key offset, value offset and a zero of 4 bytes each, then 8 bytes of hwcap.
    std::vector<std::uint8_t> bytes;
    const std::string magic = "glibc-ld.so.cache1.1";
    bytes.insert(bytes.end(), magic.begin(), magic.end());
    append(bytes, static_cast<std::uint32_t>(entries.size()));
    bytes.resize(48, 0);
    std::string strings;
    // String offsets count from the start of the cache, not of the string area. With four entries
    // the strings start at 48 + 96 = 144, so the first key, "libgif.so.7", is at 144 and its path
    // at 156, after 11 letters and the zero.
    const std::size_t stringsAt = 48 + entries.size() * 24;
    for (const auto& [flags, key, value, hwcap] : entries) {
        append(bytes, flags);
        append(bytes, static_cast<std::uint32_t>(stringsAt + strings.size()));
        strings += key + '\0';
        append(bytes, static_cast<std::uint32_t>(stringsAt + strings.size()));
        strings += value + '\0';
        append(bytes, std::uint32_t{0});
        append(bytes, hwcap);
    }
    bytes.insert(bytes.end(), strings.begin(), strings.end());
    return bytes;
}

TEST(LoaderCache, GivesThePathOfThisMachinesLibrary) {
    // Three entries share the name libgif.so.7. The first has a hwcap value and the second has
    // other flags, so the third must be the answer although it comes last.
    const std::vector<std::uint8_t> cache = craftCache({
        {0x0303, "libgif.so.7", "/usr/lib/x86_64-linux-gnu/glibc-hwcaps/x86-64-v3/libgif.so.7", std::uint64_t{1} << 62},
        {0x0003, "libgif.so.7", "/usr/lib32/libgif.so.7", 0},
        {0x0303, "libgif.so.7", "/usr/lib/x86_64-linux-gnu/libgif.so.7", 0},
        {0x0303, "libtiff.so.6", "/usr/lib/x86_64-linux-gnu/libtiff.so.6", 0},
    });
    EXPECT_EQ(cachedLibraryPath(cache, "libgif.so.7"), "/usr/lib/x86_64-linux-gnu/libgif.so.7");
    EXPECT_EQ(cachedLibraryPath(cache, "libtiff.so.6"), "/usr/lib/x86_64-linux-gnu/libtiff.so.6");
    EXPECT_EQ(cachedLibraryPath(cache, "libwebp.so.7"), "");
    // Looks the name up in every shorter piece of the cache, so the count, the entries and the
    // string offsets each get to point past the end at some length.
    for (std::size_t size = 0; size < cache.size(); ++size)
        EXPECT_NE(cachedLibraryPath(std::span(cache).first(size), "libtiff.so.6"), "/") << size;
    // Only the start of the magic is replaced and the entries stay as they were, so an empty
    // answer shows that the format is checked before anything is looked up.
    std::vector<std::uint8_t> oldFormat = cache;
    std::memcpy(oldFormat.data(), "ld.so-1.7.0", 11);
    EXPECT_EQ(cachedLibraryPath(oldFormat, "libgif.so.7"), "");
}

// The loader's order: the object's run path over the system, LD_LIBRARY_PATH over the run path, objects of
// another machine passed over; the first damaged library in the closure is named, whole ones are not.
TEST(LibraryDamage, TheFirstLibraryCutShortInTheClosureIsNamed) {
    const fs::path dir = test::makeTempDir("vel-library-damage");
    const fs::path module = dir / "module" / "module.so";
    // The module depends on the damaged library only indirectly, through libvelfirst.so.1, so the
    // search has to go on into the dependencies of what it finds.
    writeBytes(module, craft({.needed = {"libc.so.6", "libvelfirst.so.1"}, .runpath = "$ORIGIN/../lib"}));
    // This library carries a run path of its own, since a DT_RUNPATH serves just the direct
    // dependencies of the object that has it.
    writeBytes(dir / "lib" / "libvelfirst.so.1", craft({.soname = "libvelfirst.so.1", .needed = {"libvelsecond.so.2"}, .runpath = "$ORIGIN"}));
    writeBytes(dir / "lib" / "libvelsecond.so.2", craft({.soname = "libvelsecond.so.2", .loadBytesPastTheEnd = 8192}));
    writeBytes(dir / "override" / "libvelsecond.so.2", craft({.soname = "libvelsecond.so.2"}));
    // Also cut short, but for another machine: if it were taken instead of passed over, the path
    // reported below would lie in the foreign folder.
    writeBytes(dir / "foreign" / "libvelsecond.so.2", craft({.loadBytesPastTheEnd = 8192, .machine = EM_AARCH64}));
    const std::uint64_t cutSize = fs::file_size(dir / "lib" / "libvelsecond.so.2");

    const char* before = std::getenv("LD_LIBRARY_PATH");
    // The value is copied because setenv and unsetenv may change or free what getenv pointed at.
    // After the loop the old pointer only tells whether the variable was set.
    const std::string kept = before ? before : "";
    const struct {
        const char* what;
        std::string libraryPath;
        bool damaged;
    } cases[] = {
        // The library the first one needs is found through the module's run path, as the loader finds it.
        {"through the run path", "", true},
        {"a whole copy first on LD_LIBRARY_PATH", (dir / "override").string(), false},
        {"another machine's copy first on LD_LIBRARY_PATH", (dir / "foreign").string(), true},
        {"both", (dir / "foreign").string() + ":" + (dir / "override").string(), false},
    };
    // With both folders on the path, the foreign copy is passed over and the search goes on to the
    // whole copy in the next folder, so nothing is reported. With the foreign folder alone it
    // falls back to the run path and the damaged copy.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.libraryPath.empty()) ::unsetenv("LD_LIBRARY_PATH");
        else ::setenv("LD_LIBRARY_PATH", c.libraryPath.c_str(), 1);
        const std::optional<DamagedLibrary> damaged = firstDamagedLibrary(module.string());
        ASSERT_EQ(damaged.has_value(), c.damaged);
        if (!damaged) continue;
        EXPECT_EQ(damaged->name, "libvelsecond.so.2");
        // The ".." stays in the path: $ORIGIN is replaced by the folder of the object and the
        // result is not normalised. Comparing with dir / "lib" would fail although it is the same
        // file.
        EXPECT_EQ(fs::path(damaged->path), dir / "module" / ".." / "lib" / "libvelsecond.so.2");
        EXPECT_EQ(damaged->fileSize, cutSize);
        // The size needed is the end of the load segment, here the real size plus the 8192 bytes
        // claimed beyond it.
        EXPECT_EQ(damagedLibraryText(*damaged), "libvelsecond.so.2 is damaged (" + damaged->path + " is cut short: " +
                                                    std::to_string(cutSize) + " bytes of at least " +
                                                    std::to_string(cutSize + 8192) + ")");
    }
    // The environment belongs to the whole test process, so later tests get it back as it was; a
    // variable that was not set is removed rather than left empty.
    if (before) ::setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
    else ::unsetenv("LD_LIBRARY_PATH");
    fs::remove_all(dir);
}

// The libraries the test program itself runs on are whole, and are found where the loader found them.
TEST(LibraryDamage, TheSystemsLibrariesAreFoundWhereTheLoaderFoundThem) {
    const std::optional<FoundLibrary> libc = findNeededLibrary("libc.so.6", {}, "/");
    ASSERT_TRUE(libc.has_value());
    // Both sides are resolved because the same file may be reached through different links, such
    // as /lib leading to /usr/lib.
    EXPECT_EQ(fs::canonical(libc->path), fs::canonical("/lib/x86_64-linux-gnu/libc.so.6"));
    EXPECT_EQ(libc->facts.kind, ElfLoadFacts::Kind::ForThisMachine);
    EXPECT_FALSE(libc->facts.cutShort());
    // The test program itself runs on libc, so its name must be among those already loaded.
    EXPECT_TRUE(loadedLibraryNames().count("libc.so.6"));
    // A name that exists nowhere gives an empty result, not a library with facts marked unusable.
    EXPECT_FALSE(findNeededLibrary("libvelnowhere.so.9", {}, "/").has_value());
}

}  // namespace
}  // namespace vel::platform
