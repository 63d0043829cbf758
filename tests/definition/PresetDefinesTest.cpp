// Defines a station gives from outside (its socket's settings, --define,
// +Define:): the directive pass sees them as "#define" lines before the main
// file's first line.

#include "DefinitionFixture.h"

namespace {

struct TPresetRow {
    const char *Name;
    // Name and value pairs in the order they are defined; a flag has an empty value.
    TPresetDefines Presets;
    QByteArray Source;
    QStringList Expected; // lines left for the keyword pass, "file:line text"
    const char *Messages; // LastErrors, "@" for the folder
};

class PresetDefineTest : public TDefinitionTest, public ::testing::WithParamInterface<TPresetRow>
{
protected:
    void SetUp() override
    {
        TDefinitionTest::SetUp();
        // Only the row that includes this file reads it; its PORT shows whether a preset reaches
        // beyond the main file.
        Write("unit.tvd", "Device.Create(RS232;Dut;1000;PORT;9600;0)\n");
    }
};

TEST_P(PresetDefineTest, AreSeenBeforeTheFirstLine)
{
    FInterpreter.SetPresetDefines(GetParam().Presets);
    Load(GetParam().Source);
    const bool gathered = FInterpreter.ProcessDirectives();
    EXPECT_EQ(Lines(), GetParam().Expected);
    EXPECT_EQ(FInterpreter.LastErrors(), InDir(GetParam().Messages));
    // ProcessDirectives returns true when it gathered messages, not when it succeeded.
    EXPECT_EQ(gathered, !QString(GetParam().Messages).isEmpty());
}

// Order matters in these rows: A is defined before B, so B's value A+A comes out as 1+1. A define
// in the file comes after the presets, replaces the value and is reported as a redefinition. The
// first of two presets is reported at line -1, so the file's own first line is still 1. An invalid
// preset is dropped and the next one still works.
INSTANTIATE_TEST_SUITE_P(Rows, PresetDefineTest,
    ::testing::Values(
        TPresetRow { "choose_the_port", { { "PORT", "12" } }, "Device.Create(RS232;Dut;1000;PORT;9600;0)\n",
            { "main.tvd:1 Device.Create(RS232;Dut;1000;12;9600;0)" }, "" },
        TPresetRow { "reach_into_includes", { { "PORT", "12" } }, "#include \"unit.tvd\"\n",
            { "unit.tvd:1 Device.Create(RS232;Dut;1000;12;9600;0)" }, "" },
        TPresetRow {
            "flag_for_ifdef", { { "SOCKETS", "" } }, "#ifdef SOCKETS\na\n#else\nb\n#endif\n", { "main.tvd:2 a" }, "" },
        TPresetRow {
            "earlier_preset_in_a_later_value", { { "A", "1" }, { "B", "A+A" } }, "B\n", { "main.tvd:1 1+1" }, "" },
        TPresetRow { "the_files_define_comes_later_and_wins", { { "PORT", "12" } }, "#define PORT 3\nPORT\n",
            { "main.tvd:2 3" }, "\r\n@main.tvd, 1: Redefinition of \"PORT\"" },
        TPresetRow { "invalid_one_placed_before_line_1", { { "X", "X" }, { "Y", "2" } }, "X Y\n", { "main.tvd:1 X 2" },
            "\r\n@main.tvd, -1: Invalid definition ignored: #define X X" }),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(PresetDefineTest, EveryLoadSeesThemAfresh)
{
    FInterpreter.SetPresetDefines({ { "PORT", "12" } });
    // This load replaces the preset by 3. The next one must see 12 again, so a file's own defines
    // must not change the stored presets.
    Load("#define PORT 3\n");
    FInterpreter.ProcessDirectives();
    Load("PORT\n");
    FInterpreter.ProcessDirectives();
    EXPECT_EQ(Lines(), QStringList { "main.tvd:1 12" });
}

} // namespace
