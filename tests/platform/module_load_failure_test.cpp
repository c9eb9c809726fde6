// What the player says when a module of its own will not load: the library to install or mend, never the
// loader's name for the memory file the module sits in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files/module_load_failure.h"
#include "support/program_run.h"
#include "support/test_files.h"

namespace vel::platform {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A symbol the window module takes from the system whose name starts so, as its dynamic symbol table names it.
std::string undefinedSymbolOfTheWindowModule(const std::string& prefix) {
    const test::ProgramOutcome table = test::runProgramForOutput({VEL_OBJDUMP, "-T", VEL_WINDOW_MODULE});
    for (const std::string& line : test::splitText(table.out, '\n')) {
        const std::string name = line.substr(line.rfind(' ') + 1);
        if (line.find("*UND*") != std::string::npos && name.starts_with(prefix)) return name;
    }
    return {};
}

// Qt Quick's symbols carry no version, Qt Core's do: both ways find the library that lacks the symbol.
TEST(ModuleLoadFailure, QtSymbolOfAnotherVersionNamesTheLibraryThatLacksIt) {
    const std::string module = test::readFile(VEL_WINDOW_MODULE);
    ASSERT_FALSE(module.empty());
    const struct {
        const char* prefix;
        const char* library;
        const char* readable;
    } cases[] = {
        {"_ZN10QQuickItem", "libQt6Quick.so.6", "QQuickItem::"},
        {"_ZN7QObject", "libQt6Core.so.6", "QObject::"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        const std::string symbol = undefinedSymbolOfTheWindowModule(c.prefix);
        ASSERT_FALSE(symbol.empty()) << "the window module takes no such symbol from Qt";
        EXPECT_EQ(librariesExpectedToDefine(bytesOf(module), VEL_WINDOW_MODULE, symbol), std::vector<std::string>{c.library});
        const std::string said =
            explainModuleLoadFailure("/proc/self/fd/10: undefined symbol: " + symbol, bytesOf(module));
        EXPECT_EQ(said.rfind(std::string(c.library) + " is not the version the player needs (undefined symbol " +
                                 c.readable,
                             0),
                  0u)
            << said;
        // The loader may name the version it looked for; the text stays the same.
        EXPECT_EQ(explainModuleLoadFailure("/proc/self/fd/7: undefined symbol: " + symbol + ", version Qt_6",
                                           bytesOf(module)),
                  said);
    }
}

// OpenCV's functions carry no version, and its namespace spans its core and its image processing: a function of
// the namespace may be either's, so both are named; a member of a class that only the core defines names the
// core alone.
TEST(ModuleLoadFailure, SymbolOfANamespaceTwoLibrariesShareNamesBoth) {
    const std::string module = test::readFile(VEL_VISION_MODULE);
    ASSERT_FALSE(module.empty());
    const struct {
        const char* symbol;
        std::vector<std::string> libraries;
    } cases[] = {
        {"_ZN2cv13matchTemplateERKNS_11_InputArrayES2_RKNS_12_OutputArrayEiS2_",
         {"libopencv_imgproc.so.406", "libopencv_core.so.406"}},
        {"_ZN2cv3Mat6createEiii", {"libopencv_core.so.406"}},
        {"_ZN2cv3MataSEOS0_", {"libopencv_core.so.406"}},  // an operator of the class
    };
    for (const auto& c : cases) {
        EXPECT_EQ(librariesExpectedToDefine(bytesOf(module), VEL_VISION_MODULE, c.symbol), c.libraries) << c.symbol;
    }
    EXPECT_EQ(explainModuleLoadFailure(std::string("/proc/self/fd/5: undefined symbol: ") + cases[0].symbol,
                                       bytesOf(module)),
              "libopencv_imgproc.so.406 or libopencv_core.so.406 is not the version the player needs (undefined symbol "
              "cv::matchTemplate(cv::_InputArray const&, cv::_InputArray const&, cv::_OutputArray const&, int, "
              "cv::_InputArray const&))");
}

TEST(ModuleLoadFailure, LoaderAnswersBecomeTheLibraryAndWhatIsWrongWithIt) {
    const struct {
        const char* loader;
        const char* said;
    } cases[] = {
        {"libgif.so.7: cannot open shared object file: No such file or directory", "libgif.so.7 is missing"},
        {"/usr/lib/x86_64-linux-gnu/libcurl.so.4: cannot open shared object file: No such file or directory",
         "libcurl.so.4 is missing"},
        {"/tmp/libs/libgif.so.7: file too short", "libgif.so.7 cannot be loaded (file too short)"},
        {"libtiff.so.6: invalid ELF header", "libtiff.so.6 cannot be loaded (invalid ELF header)"},
        // A library of the module that lacks what another one of a different version should give it: the one
        // to blame is the one its version requirement names.
        {"/lib/x86_64-linux-gnu/libQt6Quick.so.6: undefined symbol: _ZN7QObject5eventEP6QEvent, version Qt_6",
         "libQt6Core.so.6 is not the version libQt6Quick.so.6 needs (undefined symbol QObject::event(QEvent*))"},
        // One no library it needs can be told to owe stays the named library's.
        {"/lib/x86_64-linux-gnu/libQt6Quick.so.6: undefined symbol: no_such_symbol_anywhere",
         "libQt6Quick.so.6 cannot be loaded (undefined symbol no_such_symbol_anywhere)"},
        // Not from a module whose bytes say which library: the symbol is still told in source form.
        {"/proc/self/fd/12: undefined symbol: _ZN10QQuickItem6updateEv",
         "a library it uses is not the version the player needs (undefined symbol QQuickItem::update())"},
        {"/proc/self/fd/12: undefined symbol: plain_c_name",
         "a library it uses is not the version the player needs (undefined symbol plain_c_name)"},
        {"/proc/self/fd/9: cannot allocate memory in static TLS block",
         "dlopen: cannot allocate memory in static TLS block"},
    };
    for (const auto& c : cases) EXPECT_EQ(explainModuleLoadFailure(c.loader, bytesOf("\x7f" "ELF garbage")), c.said);
}

TEST(ModuleLoadFailure, DamagedModuleBytesNameNoLibrary) {
    const std::string module = test::readFile(VEL_WINDOW_MODULE);
    const std::string symbol = undefinedSymbolOfTheWindowModule("_ZN7QObject");
    ASSERT_FALSE(symbol.empty());
    // Cut anywhere, the module's tables point past its end: nothing is read out of bounds, nothing is named.
    for (const std::size_t size : {std::size_t{0}, std::size_t{16}, std::size_t{64}, module.size() / 2}) {
        const std::vector<std::uint8_t> cut(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_TRUE(librariesExpectedToDefine(cut, VEL_WINDOW_MODULE, symbol).empty()) << size;
    }
}

}  // namespace
}  // namespace vel::platform
