#include "platform/files/module_load_failure.h"

#include <cstdlib>
#include <cstring>
#include <cctype>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/files/elf_load_facts.h"
#include "platform/files/library_search.h"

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
    std::optional<Elf64_Shdr> symbols, versions, needs;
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
    }
    return tables;
}

// The mangled name of the scope a C++ symbol is declared in: the class of a member ("10QQuickItem" of
// "_ZN10QQuickItem6updateEv"), or the namespace of a function ("2cv" of "_ZN2cv8cvtColorERKNS_11_InputArrayE...").
// Mangling does not tell a class from a namespace. "" for a symbol without a nested name.
std::string mangledScopeOf(std::string_view symbol) {
    if (!symbol.starts_with("_ZN")) return {};
    std::size_t at = 3;
    while (at < symbol.size() && (symbol[at] == 'K' || symbol[at] == 'V' || symbol[at] == 'r')) ++at;
    const std::size_t start = at;
    std::size_t lastNameAt = std::string_view::npos;
    while (at < symbol.size() && std::isdigit(static_cast<unsigned char>(symbol[at])) != 0) {
        std::size_t length = 0;
        const std::size_t nameAt = at;
        while (at < symbol.size() && std::isdigit(static_cast<unsigned char>(symbol[at])) != 0)
            length = length * 10 + static_cast<std::size_t>(symbol[at++] - '0');
        if (length == 0 || length > symbol.size() - at) return {};
        at += length;
        lastNameAt = nameAt;
    }
    if (lastNameAt == std::string_view::npos || at >= symbol.size()) return {};
    // The last name is the function's own ("E" ends the nested name, "I" opens the template arguments of a
    // function template), unless a constructor, destructor or operator follows the class's name.
    const std::size_t end = symbol[at] == 'E' || symbol[at] == 'I' ? lastNameAt : at;
    return std::string(symbol.substr(start, end - start));
}

// Other symbols of the same scope that the object takes from its libraries: the library that defines them is
// likely the one expected to define the missing one too.
std::vector<std::string> scopeSiblings(Bytes bytes, const ModuleTables& tables, const std::string& symbol) {
    std::vector<std::string> siblings;
    const std::string scope = mangledScopeOf(symbol);
    if (scope.empty() || !tables.symbols) return siblings;
    const std::optional<Elf64_Shdr> names = sectionAt(bytes, tables.header, tables.symbols->sh_link);
    if (!names) return siblings;
    const std::uint64_t count = tables.symbols->sh_size / sizeof(Elf64_Sym);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::optional<Elf64_Sym> entry =
            readAt<Elf64_Sym>(bytes, tables.symbols->sh_offset + i * sizeof(Elf64_Sym));
        if (!entry) break;
        if (entry->st_shndx != SHN_UNDEF) continue;
        const std::optional<std::string_view> name = tableText(bytes, *names, entry->st_name);
        if (!name || *name == symbol || mangledScopeOf(*name) != scope) continue;
        siblings.emplace_back(*name);
    }
    return siblings;
}

// The dynamic symbols of an object, split into those it defines and those it takes from others.
struct DynamicSymbols {
    std::set<std::string> defined, undefined;
};

DynamicSymbols dynamicSymbolsOf(Bytes bytes) {
    DynamicSymbols found;
    const std::optional<ModuleTables> tables = moduleTables(bytes);
    if (!tables || !tables->symbols) return found;
    const std::optional<Elf64_Shdr> names = sectionAt(bytes, tables->header, tables->symbols->sh_link);
    if (!names) return found;
    const std::uint64_t count = tables->symbols->sh_size / sizeof(Elf64_Sym);
    for (std::uint64_t i = 1; i < count; ++i) {
        const std::optional<Elf64_Sym> entry =
            readAt<Elf64_Sym>(bytes, tables->symbols->sh_offset + i * sizeof(Elf64_Sym));
        if (!entry) break;
        if (ELF64_ST_BIND(entry->st_info) == STB_LOCAL) continue;
        const std::optional<std::string_view> name = tableText(bytes, *names, entry->st_name);
        if (!name || name->empty()) continue;
        (entry->st_shndx == SHN_UNDEF ? found.undefined : found.defined).emplace(*name);
    }
    return found;
}

// A whole file's bytes, or none when it cannot be read or is larger than any library.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    constexpr std::uintmax_t kLargestLibrary = 1u << 30;
    std::error_code failed;
    const std::uintmax_t size = std::filesystem::file_size(path, failed);
    if (failed || size > kLargestLibrary) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return {};
    return bytes;
}

ElfLoadFacts loadFactsOf(Bytes bytes) {
    return readElfLoadFacts(bytes.size(), [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset > bytes.size() || bytes.size() - offset < out.size()) return false;
        std::memcpy(out.data(), bytes.data() + offset, out.size());
        return true;
    });
}

// The libraries the object needs, each with what its file defines, found as the loader finds them. Those the
// loader would not find (a library the program carries, one that is missing) are left out.
std::vector<std::pair<std::string, std::set<std::string>>> neededLibrariesWithTheirSymbols(Bytes object,
                                                                                          const std::string& objectPath) {
    std::vector<std::pair<std::string, std::set<std::string>>> libraries;
    const ElfLoadFacts facts = loadFactsOf(object);
    for (const std::string& name : facts.needed) {
        const std::optional<FoundLibrary> found = findNeededLibrary(name, facts, objectPath);
        if (!found || found->facts.kind != ElfLoadFacts::Kind::ForThisMachine) continue;
        const std::vector<std::uint8_t> bytes = fileBytes(found->path);
        if (!moduleTables(bytes)) continue;
        libraries.emplace_back(name, dynamicSymbolsOf(bytes).defined);
    }
    return libraries;
}

bool definesAny(const std::set<std::string>& defined, const auto& symbols) {
    for (const std::string& symbol : symbols) {
        if (defined.count(symbol) != 0) return true;
    }
    return false;
}

std::string eitherOf(const std::vector<std::string>& libraries) {
    std::string text;
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        if (i > 0) text += i + 1 == libraries.size() ? " or " : ", ";
        text += libraries[i];
    }
    return text;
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

std::vector<std::string> librariesExpectedToDefine(Bytes object, const std::string& objectPath,
                                                   const std::string& symbol) {
    const std::optional<ModuleTables> tables = moduleTables(object);
    if (!tables) return {};
    // A versioned symbol names its library in the object's version requirements (Qt Core and Gui version theirs).
    if (tables->symbols && tables->versions && tables->needs) {
        const std::optional<std::uint16_t> index =
            versionIndexOf(object, tables->header, *tables->symbols, *tables->versions, symbol);
        // 0 and 1 are "local" and "global": no version, so no library to name this way.
        if (index && *index >= 2) {
            std::string file = fileOfVersion(object, tables->header, *tables->needs, *index);
            if (!file.empty()) return {file};
        }
    }
    const auto libraries = neededLibrariesWithTheirSymbols(object, objectPath);
    // A needed library that defines none of what the object takes from its libraries is not the one it was
    // linked with (the linker names only libraries that give something): a stub, or another library under the
    // same name.
    const std::set<std::string> taken = dynamicSymbolsOf(object).undefined;
    std::vector<std::string> hollow;
    for (const auto& [name, defined] : libraries) {
        if (!definesAny(defined, taken)) hollow.push_back(name);
    }
    if (!hollow.empty()) return hollow;
    // Else the libraries that define other members of the symbol's class or namespace; where several do, each
    // may be the one.
    const std::vector<std::string> siblings = scopeSiblings(object, *tables, symbol);
    std::vector<std::string> defining;
    for (const auto& [name, defined] : libraries) {
        if (definesAny(defined, siblings)) defining.push_back(name);
    }
    return defining;
}

std::string explainModuleLoadFailure(const std::string& loaderError, Bytes module, const std::string& modulePath) {
    const std::string_view text = withoutMemoryFilePath(loaderError);
    if (text.ends_with(kMissingFile)) {
        const std::string_view path = text.substr(0, text.size() - kMissingFile.size());
        return std::string(path.substr(path.rfind('/') + 1)) + " is missing";
    }
    if (text.starts_with(kUndefinedSymbol)) {
        std::string symbol(text.substr(kUndefinedSymbol.size()));
        // The loader may add the version it looked for: "name, version Qt_6".
        if (const std::size_t comma = symbol.find(", version "); comma != std::string::npos) symbol.resize(comma);
        const std::vector<std::string> libraries = librariesExpectedToDefine(module, modulePath, symbol);
        return (libraries.empty() ? std::string("a library it uses") : eitherOf(libraries)) +
               " is not the version the player needs (undefined symbol " + readableSymbol(symbol) + ")";
    }
    // "libx.so.1: invalid ELF header" and the like: a library that is there but cannot be used. When it lacks a
    // symbol of another library, the installed libraries do not match one another; the symbol is told readably.
    const std::size_t colon = text.find(": ");
    if (colon != std::string_view::npos && text.substr(0, colon).find(".so") != std::string_view::npos &&
        text.substr(0, colon).find(' ') == std::string_view::npos) {
        const std::string_view path = text.substr(0, colon);
        std::string reason(text.substr(colon + 2));
        const std::string name(path.substr(path.rfind('/') + 1));
        if (reason.starts_with(kUndefinedSymbol)) {
            std::string symbol = reason.substr(kUndefinedSymbol.size());
            std::string version;
            if (const std::size_t comma = symbol.find(", version "); comma != std::string::npos) {
                version = symbol.substr(comma);
                symbol.resize(comma);
            }
            // The library the loader names is the one that needs the symbol: the one to blame is among those
            // it needs in turn.
            const std::vector<std::string> libraries =
                librariesExpectedToDefine(fileBytes(std::string(path)), std::string(path), symbol);
            if (!libraries.empty())
                return eitherOf(libraries) + " is not the version " + name + " needs (undefined symbol " +
                       readableSymbol(symbol) + ")";
            reason = "undefined symbol " + readableSymbol(symbol) + version;
        }
        return name + " cannot be loaded (" + reason + ")";
    }
    return "dlopen: " + std::string(text);
}

}  // namespace vel::platform
