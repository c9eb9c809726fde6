#include "platform/files/module_load_failure.h"

#include <cstdlib>
#include <cstring>
#include <cctype>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <vector>
#include <memory>
#include <optional>
#include <string_view>

namespace vel::platform {
namespace {

using Bytes = std::span<const std::uint8_t>;

template <typename T>
std::optional<T> readAt(Bytes bytes, std::uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The NUL-terminated text at `offset` of a string table, or nothing when it runs off the table.
std::optional<std::string_view> tableText(Bytes bytes, const Elf64_Shdr& table, std::uint64_t offset) {
    if (table.sh_offset > bytes.size() || table.sh_size > bytes.size() - table.sh_offset || offset >= table.sh_size)
        return std::nullopt;
    const char* start = reinterpret_cast<const char*>(bytes.data() + table.sh_offset + offset);
    const void* end = std::memchr(start, 0, table.sh_size - offset);
    if (end == nullptr) return std::nullopt;
    return std::string_view(start, static_cast<const char*>(end) - start);
}

std::optional<Elf64_Shdr> sectionAt(Bytes bytes, const Elf64_Ehdr& header, std::uint64_t index) {
    if (index >= header.e_shnum || header.e_shentsize != sizeof(Elf64_Shdr)) return std::nullopt;
    return readAt<Elf64_Shdr>(bytes, header.e_shoff + index * sizeof(Elf64_Shdr));
}

// The version index the module gives its dynamic symbol `name`, or nothing.
std::optional<std::uint16_t> versionIndexOf(Bytes bytes, const Elf64_Ehdr& header, const Elf64_Shdr& symbols,
                                            const Elf64_Shdr& versions, const std::string& name) {
    const std::optional<Elf64_Shdr> names = sectionAt(bytes, header, symbols.sh_link);
    if (!names) return std::nullopt;
    const std::uint64_t count = symbols.sh_size / sizeof(Elf64_Sym);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::optional<Elf64_Sym> symbol = readAt<Elf64_Sym>(bytes, symbols.sh_offset + i * sizeof(Elf64_Sym));
        if (!symbol) return std::nullopt;
        if (tableText(bytes, *names, symbol->st_name) != std::string_view(name)) continue;
        const std::optional<std::uint16_t> version =
            readAt<std::uint16_t>(bytes, versions.sh_offset + i * sizeof(std::uint16_t));
        if (!version) return std::nullopt;
        return static_cast<std::uint16_t>(*version & 0x7fff);
    }
    return std::nullopt;
}

// The file of the version requirement with this index.
std::string fileOfVersion(Bytes bytes, const Elf64_Ehdr& header, const Elf64_Shdr& needs, std::uint16_t index) {
    const std::optional<Elf64_Shdr> names = sectionAt(bytes, header, needs.sh_link);
    if (!names) return {};
    std::uint64_t at = needs.sh_offset;
    // sh_info counts the entries; the bound also stops a chain that loops.
    for (std::uint64_t entry = 0; entry < needs.sh_info; ++entry) {
        const std::optional<Elf64_Verneed> need = readAt<Elf64_Verneed>(bytes, at);
        if (!need) return {};
        std::uint64_t auxAt = at + need->vn_aux;
        for (std::uint16_t k = 0; k < need->vn_cnt; ++k) {
            const std::optional<Elf64_Vernaux> aux = readAt<Elf64_Vernaux>(bytes, auxAt);
            if (!aux) return {};
            if (aux->vna_other == index) {
                const std::optional<std::string_view> file = tableText(bytes, *names, need->vn_file);
                return file ? std::string(*file) : std::string();
            }
            if (aux->vna_next == 0) break;
            auxAt += aux->vna_next;
        }
        if (need->vn_next == 0) break;
        at += need->vn_next;
    }
    return {};
}

struct ModuleTables {
    Elf64_Ehdr header;
    std::optional<Elf64_Shdr> symbols, versions, needs, dynamic;
};

std::optional<ModuleTables> moduleTables(Bytes bytes) {
    ModuleTables tables;
    const std::optional<Elf64_Ehdr> header = readAt<Elf64_Ehdr>(bytes, 0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    tables.header = *header;
    for (std::uint64_t i = 0; i < header->e_shnum; ++i) {
        const std::optional<Elf64_Shdr> section = sectionAt(bytes, *header, i);
        if (!section) return std::nullopt;
        if (section->sh_type == SHT_DYNSYM) tables.symbols = section;
        if (section->sh_type == SHT_GNU_versym) tables.versions = section;
        if (section->sh_type == SHT_GNU_verneed) tables.needs = section;
        if (section->sh_type == SHT_DYNAMIC) tables.dynamic = section;
    }
    return tables;
}

// The libraries the module names as needed (DT_NEEDED), in its order.
std::vector<std::string> neededLibraries(Bytes bytes, const ModuleTables& tables) {
    std::vector<std::string> names;
    if (!tables.dynamic) return names;
    const std::optional<Elf64_Shdr> strings = sectionAt(bytes, tables.header, tables.dynamic->sh_link);
    if (!strings) return names;
    for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= tables.dynamic->sh_size; at += sizeof(Elf64_Dyn)) {
        const std::optional<Elf64_Dyn> entry = readAt<Elf64_Dyn>(bytes, tables.dynamic->sh_offset + at);
        if (!entry || entry->d_tag == DT_NULL) break;
        if (entry->d_tag != DT_NEEDED) continue;
        if (const std::optional<std::string_view> name = tableText(bytes, *strings, entry->d_un.d_val))
            names.emplace_back(*name);
    }
    return names;
}

// The mangled name of the class a C++ member symbol belongs to ("10QQuickItem" of "_ZN10QQuickItem6updateEv"),
// or "" for any other symbol.
std::string mangledClassOf(std::string_view symbol) {
    if (!symbol.starts_with("_ZN")) return {};
    std::size_t at = 3;
    while (at < symbol.size() && (symbol[at] == 'K' || symbol[at] == 'V' || symbol[at] == 'r')) ++at;
    std::size_t length = 0;
    const std::size_t digits = at;
    while (at < symbol.size() && std::isdigit(static_cast<unsigned char>(symbol[at])) != 0)
        length = length * 10 + static_cast<std::size_t>(symbol[at++] - '0');
    if (at == digits || length == 0 || length > symbol.size() - at) return {};
    return std::string(symbol.substr(digits, at - digits + length));
}

// Other symbols of the same class that the module takes from its libraries: the library that defines them is
// the one expected to define the missing one too.
std::vector<std::string> classSiblings(Bytes bytes, const ModuleTables& tables, const std::string& symbol) {
    std::vector<std::string> siblings;
    const std::string owner = mangledClassOf(symbol);
    if (owner.empty() || !tables.symbols) return siblings;
    const std::optional<Elf64_Shdr> names = sectionAt(bytes, tables.header, tables.symbols->sh_link);
    if (!names) return siblings;
    const std::uint64_t count = tables.symbols->sh_size / sizeof(Elf64_Sym);
    constexpr std::size_t kEnough = 16;
    for (std::uint64_t i = 0; i < count && siblings.size() < kEnough; ++i) {
        const std::optional<Elf64_Sym> entry =
            readAt<Elf64_Sym>(bytes, tables.symbols->sh_offset + i * sizeof(Elf64_Sym));
        if (!entry) break;
        if (entry->st_shndx != SHN_UNDEF) continue;
        const std::optional<std::string_view> name = tableText(bytes, *names, entry->st_name);
        if (!name || *name == symbol || mangledClassOf(*name) != owner) continue;
        siblings.emplace_back(*name);
    }
    return siblings;
}

// Which needed library itself defines one of the siblings, asked of the dynamic loader (each library is loaded
// on its own for the question and let go after).
std::string libraryDefiningOneOf(const std::vector<std::string>& libraries, const std::vector<std::string>& symbols) {
    for (const std::string& library : libraries) {
        void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) continue;
        bool defines = false;
        for (const std::string& symbol : symbols) {
            Dl_info info{};
            void* address = dlsym(handle, symbol.c_str());
            if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) continue;
            const std::string_view file(info.dli_fname);
            defines = file.substr(file.rfind('/') + 1) == library;  // not one of its own dependencies
            if (defines) break;
        }
        dlclose(handle);
        if (defines) return library;
    }
    return {};
}

constexpr std::string_view kMissingFile = ": cannot open shared object file: No such file or directory";
constexpr std::string_view kUndefinedSymbol = "undefined symbol: ";
constexpr std::string_view kMemoryFilePath = "/proc/self/fd/";

// The text without a leading "/proc/self/fd/N: ", the loader's name for the memory file the module is in.
std::string_view withoutMemoryFilePath(std::string_view text) {
    if (!text.starts_with(kMemoryFilePath)) return text;
    const std::size_t colon = text.find(": ");
    return colon == std::string_view::npos ? text : text.substr(colon + 2);
}

}  // namespace

std::string readableSymbol(const std::string& symbol) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled != nullptr ? std::string(demangled.get()) : symbol;
}

std::string libraryExpectedToDefine(Bytes module, const std::string& symbol) {
    const std::optional<ModuleTables> tables = moduleTables(module);
    if (!tables) return {};
    // A versioned symbol names its library in the module's version requirements (Qt Core and Gui version theirs).
    if (tables->symbols && tables->versions && tables->needs) {
        const std::optional<std::uint16_t> index =
            versionIndexOf(module, tables->header, *tables->symbols, *tables->versions, symbol);
        // 0 and 1 are "local" and "global": no version, so no library to name this way.
        if (index && *index >= 2) {
            std::string file = fileOfVersion(module, tables->header, *tables->needs, *index);
            if (!file.empty()) return file;
        }
    }
    // An unversioned member of a class: the library that defines the class's other members.
    const std::vector<std::string> siblings = classSiblings(module, *tables, symbol);
    if (siblings.empty()) return {};
    return libraryDefiningOneOf(neededLibraries(module, *tables), siblings);
}

std::string explainModuleLoadFailure(const std::string& loaderError, Bytes module) {
    const std::string_view text = withoutMemoryFilePath(loaderError);
    if (text.ends_with(kMissingFile)) {
        const std::string_view path = text.substr(0, text.size() - kMissingFile.size());
        return std::string(path.substr(path.rfind('/') + 1)) + " is missing";
    }
    if (text.starts_with(kUndefinedSymbol)) {
        std::string symbol(text.substr(kUndefinedSymbol.size()));
        // The loader may add the version it looked for: "name, version Qt_6".
        if (const std::size_t comma = symbol.find(", version "); comma != std::string::npos) symbol.resize(comma);
        const std::string library = libraryExpectedToDefine(module, symbol);
        return (library.empty() ? std::string("a library it uses") : library) +
               " is not the version the player needs (undefined symbol " + readableSymbol(symbol) + ")";
    }
    // "libx.so.1: invalid ELF header" and the like: a library that is there but cannot be used. When it lacks a
    // symbol of another library, the installed libraries do not match one another; the symbol is told readably.
    const std::size_t colon = text.find(": ");
    if (colon != std::string_view::npos && text.substr(0, colon).find(".so") != std::string_view::npos &&
        text.substr(0, colon).find(' ') == std::string_view::npos) {
        const std::string_view path = text.substr(0, colon);
        std::string reason(text.substr(colon + 2));
        if (reason.starts_with(kUndefinedSymbol)) {
            std::string symbol = reason.substr(kUndefinedSymbol.size());
            std::string version;
            if (const std::size_t comma = symbol.find(", version "); comma != std::string::npos) {
                version = symbol.substr(comma);
                symbol.resize(comma);
            }
            reason = "undefined symbol " + readableSymbol(symbol) + version;
        }
        return std::string(path.substr(path.rfind('/') + 1)) + " cannot be loaded (" + reason + ")";
    }
    return "dlopen: " + std::string(text);
}

}  // namespace vel::platform
