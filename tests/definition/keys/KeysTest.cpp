// The keyword handlers, line by line: settings, test cases, blocks, device
// declarations and test steps.

#include "KeysTestSupport.h"

#include "definition/Keys.h"

#include <functional>

using KeysTest::TFixture;

namespace {

// One definition, the load report it gives (empty: accepted) and a check
// of what it did.
struct TKeyRow {
    // Also the suffix of the test name, so it has to be unique and made of letters and digits.
    const char *Name;
    QStringList Lines;
    // The complete text expected, several errors simply joined. It also decides the expected
    // result: empty means irSuccess, anything else irError.
    QString Report;
    // May be null when the report says enough. It receives the running fixture, because the table
    // exists before any fixture does.
    std::function<void(TFixture &)> Check;
};

// GoogleTest finds this overload by the parameter's type and prints the row's name; otherwise it
// would dump the raw bytes of the row.
void PrintTo(const TKeyRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.Name;
}

// ------------------------------------------------------------------ Set(

class SetKeyTest : public TFixture, public ::testing::WithParamInterface<TKeyRow>
{
};

TEST_P(SetKeyTest, Row)
{
    const TKeyRow &row = GetParam();
    // Files the rows name live in the fixture folder, written "@/".
    QStringList lines;
    // Taken by value, because replace() changes the string and the rows are constant. The folder
    // is known only at run time, so the table can't contain it.
    for (QString line : row.Lines)
        lines << line.replace(QLatin1String("@/"), FDir.path() + QLatin1Char('/'));
    // Written for every row, though only DefaultDoc uses it. The name missing.html must never be
    // created here.
    Write("manual.html", "<html></html>");
    const TInterpreterResult result = Load(lines);
    QString expected = row.Report;
    // Messages that quote a path need the same replacement as the lines.
    expected.replace(QLatin1String("@/"), FDir.path() + QLatin1Char('/'));
    EXPECT_EQ(Report(), expected);
    EXPECT_EQ(result, expected.isEmpty() ? irSuccess : irError);
    if (row.Check)
        row.Check(*this);
}

// Builds one entry as the report shows it. The leading line break belongs to each entry, so
// entries can be added up without a separator.
QString Error(int iLine, const QString &aText)
{
    return QStringLiteral("\r\nError: main.tvd, %1: %2").arg(iLine).arg(aText);
}

// The key counts as entry 0 of the list, so a FileInfo with only a label has two entries and
// asking for index 2 fails. That line then sets nothing, not even the label. FileInfo must match
// in case, while the variable types further down are accepted in any case. A failing line does not
// stop the lines after it.
const TKeyRow cSetRows[] = {
    { "FileInfo", { "Set(FileInfo; \"Board test\" ; \" 1.0 \")" }, "",
        [](TFixture &f) {
            EXPECT_EQ(f.FOperator.fsLabel, "Board test");
            // Blanks are trimmed inside the quotes as well as around the fields: " 1.0 " becomes
            // "1.0".
            EXPECT_EQ(f.FOperator.fsVersion, "1.0");
        } },
    { "FileInfoLowerCaseIsUnknown", { "Set(fileinfo;\"Board test\";\"1.0\")" },
        Error(1, "Unknown type \"fileinfo\" in declaration set(). (06025A:0)"),
        [](TFixture &f) { EXPECT_TRUE(f.FOperator.fsLabel.isEmpty()); } },
    { "FileInfoWithoutVersion", { "Set(FileInfo;\"Board test\")" }, Error(1, "Invalid csv index 2 to list count 2!"),
        [](TFixture &f) { EXPECT_TRUE(f.FOperator.fsLabel.isEmpty()); } },
    { "DecimalSeparatorTrimmed", { "Set(DecimalSeparator;\", \")" }, "",
        [](TFixture &f) {
            EXPECT_EQ(TFormatSettings::Current().DecimalSeparator, QLatin1Char(','));
            // The thousand separator was "," too: it gives way.
            EXPECT_EQ(TFormatSettings::Current().ThousandSeparator, QLatin1Char('.'));
            // The separator asked for is logged first, then the one that had to give way.
            EXPECT_EQ(f.Messages(eInfo),
                QStringList(
                    { "Application decimal separator set to «,»", "Application thousand group separator set to «.»" }));
        } },
    { "BothSeparatorsSwapped", { "Set(ThousandSeparator;.)", "Set(DecimalSeparator;\",\")" }, "",
        [](TFixture &) {
            // The first line takes the "." that was the decimal separator, which moves the decimal
            // separator to ",". The second line then asks for the value already in place, so
            // nothing swaps back.
            EXPECT_EQ(TFormatSettings::Current().DecimalSeparator, QLatin1Char(','));
            EXPECT_EQ(TFormatSettings::Current().ThousandSeparator, QLatin1Char('.'));
        } },
    { "ThousandSeparatorEqualToDecimal", { "Set(ThousandSeparator;.)" }, "",
        [](TFixture &f) {
            // The two separators may never be equal. Setting one to the value of the other gives
            // the other one the remaining character of the pair.
            EXPECT_EQ(TFormatSettings::Current().ThousandSeparator, QLatin1Char('.'));
            EXPECT_EQ(TFormatSettings::Current().DecimalSeparator, QLatin1Char(','));
            EXPECT_EQ(f.Messages(eInfo),
                QStringList(
                    { "Application thousand group separator set to «.»", "Application decimal separator set to «,»" }));
        } },
    { "DecimalSeparatorTooLong", { "Set(DecimalSeparator;\"ab\")" },
        Error(1, "Invalid decimal separator \"ab\" defined (060229:0)"),
        [](TFixture &) { EXPECT_EQ(TFormatSettings::Current().DecimalSeparator, QLatin1Char('.')); } },
    { "DecimalSeparatorEmpty", { "Set(DecimalSeparator;\"\")" },
        Error(1, "Invalid decimal separator \"\" defined (060229:0)"), nullptr },
    { "ThousandSeparator", { "Set(ThousandSeparator;')" }, "",
        [](TFixture &f) {
            // An apostrophe collides with nothing, so the decimal separator stays and a single
            // message is logged.
            EXPECT_EQ(TFormatSettings::Current().ThousandSeparator, QLatin1Char('\''));
            EXPECT_EQ(TFormatSettings::Current().DecimalSeparator, QLatin1Char('.'));
            EXPECT_EQ(f.Messages(eInfo), QStringList({ "Application thousand group separator set to «'»" }));
        } },
    { "ThousandSeparatorBlank", { "Set(ThousandSeparator;\"  \")" },
        Error(1, "Invalid thousand group separator \"\" defined (06022A:0)"),
        [](TFixture &) { EXPECT_EQ(TFormatSettings::Current().ThousandSeparator, QLatin1Char(',')); } },
    { "DefaultDoc", { "Set(DefaultDoc;\"@/manual.html\")" }, "",
        [](TFixture &f) {
            const QString doc = f.FDir.path() + "/manual.html";
            // The path is kept in the interpreter and passed on to the operator; both must agree.
            EXPECT_EQ((*f.FInterpreter).DefaultDoc(), doc);
            EXPECT_EQ(f.FOperator.fsScriptDoc, doc);
        } },
    { "DefaultDocMissing", { "Set(DefaultDoc;\"@/missing.html\")" },
        Error(1, "Default test document not found: \"@/missing.html\" (06020A:0)"),
        [](TFixture &f) {
            // The file is checked before anything is stored, so a missing one changes neither
            // place.
            EXPECT_TRUE((*f.FInterpreter).DefaultDoc().isEmpty());
            EXPECT_TRUE(f.FOperator.fsScriptDoc.isEmpty());
        } },
    { "Author", { "Set(Author;\"Somebody\")" }, Error(1, " (060214:0)"), nullptr },
    { "KeyCodeToFunction", { "Set(KeyCodeToFunction;32;\"Start\")", "Set(KeyCodeToFunction;$74;&Open...)" }, "",
        [](TFixture &f) {
            // A "$" marks a hexadecimal code, so $74 arrives as 0x74, which is 116, while 32 is
            // read as decimal. The caption has to match the menu entry with its "&": the next row
            // shows that "Open..." alone is not found.
            const std::vector<std::pair<int, QString>> keys { { 32, "Start" }, { 0x74, "&Open..." } };
            EXPECT_EQ(f.FOperator.fKeys, keys);
        } },
    { "KeyCodeToFunctionUnknownCaption", { "Set(KeyCodeToFunction;32;\"Open...\")" },
        Error(1, "Function \"Open...\" not found in menu! (06021E:0)"),
        [](TFixture &f) { EXPECT_TRUE(f.FOperator.fKeys.empty()); } },
    { "KeyCodeToFunctionWithoutAction", { "Set(KeyCodeToFunction;32)" },
        Error(1, "Invalid csv index 2 to list count 2!"), nullptr },
    { "ValueLog", { "Set(ValueLog;\"@/log.csv\";\"dd.mm.yyyy hh:nn\")" }, "",
        [](TFixture &f) {
            EXPECT_EQ(TValueLog::Instance()->FileName(), f.FDir.path() + "/log.csv");
            // The third field is the format of the time stamps in the log, not of the file name.
            EXPECT_EQ(TValueLog::Instance()->DateTimeFormat(), "dd.mm.yyyy hh:nn");
        } },
    { "ValueLogDateInFileNameOnly", { "Set(ValueLog;\"@/log%DATE.csv\";;\"yyyy\")" }, "",
        [](TFixture &f) {
            // The fourth field, "yyyy", formats the date that replaces %DATE in the file name, so
            // the year is all that is inserted.
            const QString year = QString::number(QDate::currentDate().year());
            EXPECT_EQ(TValueLog::Instance()->FileName(), f.FDir.path() + "/log" + year + ".csv");
            // The third field was left empty, which keeps the default format for the entries.
            EXPECT_EQ(TValueLog::Instance()->DateTimeFormat(), "yyyy-mm-dd hh:nn:ss");
        } },
    { "ValueLogFolderMissing", { "Set(ValueLog;\"@/none/log.csv\")" },
        Error(1, "Value log file directory does not exist: @/none/log.csv (090100:0)"),
        [](TFixture &) { EXPECT_TRUE(TValueLog::Instance()->FileName().isEmpty()); } },
    { "ErrorReportGetsTheWholeText", { "Set(ErrorReport; label.rtf;\"PDF\";Portrait;10;5;10;5)" }, "",
        [](TFixture &f) {
            // The report gets everything between the brackets unsplit, the key, the quotes and the
            // blank after the first semicolon included.
            EXPECT_EQ(f.FReport.fsParameters, QStringList({ "ErrorReport; label.rtf;\"PDF\";Portrait;10;5;10;5" }));
        } },
    { "VariablesOfEveryType", { "Set(Integer;Count)", "Set(FLOAT; Volt)", "Set(string;\"Serial\")" }, "",
        [](TFixture &) {
            TVariableManager *vars = TVariableManager::Instance();
            // The type words were written as Integer, FLOAT and string, and the names with and
            // without quotes or blanks. All three are found under their plain names.
            EXPECT_EQ(vars->GetType("Count"), evtInteger);
            EXPECT_EQ(vars->GetType("Volt"), evtFloat);
            EXPECT_EQ(vars->GetType("Serial"), evtString);
            // A declared variable starts as 0 or as an empty text.
            EXPECT_EQ(vars->GetAsInt("Count"), 0);
            EXPECT_EQ(vars->GetAsStr("Serial"), "");
        } },
    { "VariableDeclaredTwiceKeepsTheFirst", { "Set(Integer;Count)", "Set(String;Count)" }, "",
        [](TFixture &f) {
            // The second declaration is a warning and no error, so the load succeeds and the type
            // does not change.
            EXPECT_EQ(TVariableManager::Instance()->GetType("Count"), evtInteger);
            EXPECT_EQ(f.Messages(eWarning), QStringList({ "Variable \"Count\" is already defined!" }));
        } },
    { "VariableWithoutName", { "Set(Integer;\"\")", "Set(Integer;Count)" },
        Error(1, "Missing variable name in declaration set(Integer)."),
        [](TFixture &) { EXPECT_EQ(TVariableManager::Instance()->Count(), 1); } },
    { "UnknownKey", { "Set(Colour;red)" }, Error(1, "Unknown type \"Colour\" in declaration set(). (06025A:0)"),
        nullptr },
};

INSTANTIATE_TEST_SUITE_P(
    Keys, SetKeyTest, ::testing::ValuesIn(cSetRows), [](const auto &aInfo) { return std::string(aInfo.param.Name); });

// ------------------------------------------------------- cases and steps

// The tree rows are those of TFixture::Tree: text|image|type|expanded.
struct TTreeRow {
    const char *Name;
    QStringList Lines;
    // Two blanks of indent per level; the number before the text is built from the positions of
    // the node and its parents.
    QStringList Tree;
    QString Report;
    // When set, a step of an undeclared device becomes a skipped node instead of an error.
    bool SkipErrors = false;
    // When set, a step shows its whole command line in the tree instead of its caption. Case names
    // are not affected.
    bool ShowCommandLine = false;
};

void PrintTo(const TTreeRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.Name;
}

class TreeKeyTest : public TFixture, public ::testing::WithParamInterface<TTreeRow>
{
};

TEST_P(TreeKeyTest, Row)
{
    const TTreeRow &row = GetParam();
    // Both options are written for every row, also when false, since the registry object is shared
    // and would carry the value of an earlier row along.
    FOperator.fbSkipErrors = row.SkipErrors;
    TRegIO::Instance()->ShowCmdLineInTreeView = row.ShowCommandLine;
    const TInterpreterResult result = Load(QStringList({ "Device.Create(KeysTest;Dut)" }) + row.Lines);
    EXPECT_EQ(Tree(), row.Tree);
    EXPECT_EQ(Report(), row.Report);
    EXPECT_EQ(result, row.Report.isEmpty() ? irSuccess : irError);
}

// A case is expanded by the word Expanded in any case or by true; "no" leaves it closed. Keywords,
// commands, device names and device types must match in case. In NestedNumbering, C is the third
// child of B and becomes 2.3, and after two closing braces the last step is 3 at the top level. A
// failing line makes no node and takes no number. The device Broken fails to start and is not
// kept, so its later step is reported as undeclared.
const TTreeRow cTreeRows[] = {
    { "ExpandedFlags",
        { "Test.Case(\"A\";Expanded)", "}", "Test.Case(\"B\";EXPANDED)", "}", "Test.Case(\"C\"; true )", "}",
            "Test.Case(\"D\")", "}", "Test.Case(\"E\";no)", "}" },
        { "1. A|7|0|+", "2. B|7|0|+", "3. C|7|0|+", "4. D|7|0|", "5. E|7|0|" }, "" },
    { "FinalCase", { "Test.Final( Cleanup ;expanded)", "{", "Dut.Beep()", "}" }, { "1. Cleanup|7|1|+", "  1.1. |7|2|" },
        "" },
    { "UnknownTestCase", { "Test.Cases(\"A\")", "Test.case(\"B\")", "Test.Case(\"C\")" }, { "1. C|7|0|" },
        Error(2, "Unkown test case \"Test.Cases(\"A\")\" in command line. (06030A:0)")
            + Error(3, "Unkown test case \"Test.case(\"B\")\" in command line. (06030A:0)") },
    { "NestedNumbering",
        { "Test.Case(\"A\")", "}", "Test.Case(\"B\")", "Dut.Beep(\"b1\")", "Dut.Beep(\"b2\")", "Test.Case(\"C\")",
            "Dut.Beep(\"c1\")", "}", "}", "Dut.Beep(\"top\")" },
        { "1. A|7|0|", "2. B|7|0|", "  2.1. b1|7|2|", "  2.2. b2|7|2|", "  2.3. C|7|0|", "    2.3.1. c1|7|2|",
            "3. top|7|2|" },
        "" },
    { "BlockEndWithoutCase", { "Test.Case(\"A\")", "}", "}", "Test.Case(\"B\")" }, { "1. A|7|0|", "2. B|7|0|" },
        Error(4, "Invalid block end found (06010A:0)") },
    { "StepBeforeAnyCase", { "Dut.Dialog(\"First\";1)", "Test.Case(\"A\")" }, { "1. First|7|2|", "2. A|7|0|" }, "" },
    { "FunctionNamesWithPoints", { "Dut.Send.Data(\"Send\";\"\\STX?\\ETX\")", "Dut.Dialog.Input.String(\"Ask\")" },
        { "1. Send|7|2|", "2. Ask|7|2|" }, "" },
    { "UnquotedCaptionGivesAnEmptyLabel", { "Dut.Dialog(Caption;\"Data\")", "Dut.Dialog(§Volt;1)" },
        { "1. |7|2|", "2. |7|2|" }, "" },
    { "CommandLineAsLabel", { "Test.Case(\"A\")", "Dut.Dialog(\"Cap\";1)" },
        { "1. A|7|0|", "  1.1. Dut.Dialog(\"Cap\";1)|7|2|" }, "", false, true },
    { "UnknownFunction", { "Dut.Send.Text(\"x\")", "Dut.beep()", "Dut()" }, {},
        Error(2, "Unkown command \"Send.Text\" in device \"Dut\" skipped. (060414:0)")
            + Error(3, "Unkown command \"beep\" in device \"Dut\" skipped. (060414:0)")
            + Error(4, "Unkown command \"\" in device \"Dut\" skipped. (060414:0)") },
    { "UndeclaredDevice", { "Test.Case(\"A\")", "Meter.Check(\"Volt\";1;2)", "Dut.Beep()" },
        { "1. A|7|0|", "  1.1. |7|2|" },
        Error(3, "Device \"Meter\" not declared, command \"Check\" skipped. (06040A:0)") },
    { "UndeclaredDeviceWithSkipErrors", { "Test.Case(\"A\")", "Meter.Check(\"Volt\";1;2)", "Dut.Beep()" },
        { "1. A|7|0|", "  1.1. Volt|1|3|", "  1.2. |7|2|" }, "", true },
    { "PointInsideTheParameters", { "dut(1.5)" }, {},
        Error(2, "Device \"dut\" not declared, command \"\" skipped. (06040A:0)") },
    { "CommandInitFailsItsLineOnly", { "Dut.Dialog(\"Bad\";FAIL_INIT)", "Dut.Dialog(\"Good\")" }, { "1. Good|7|2|" },
        Error(2, "Invalid step parameter \"\"Bad\";FAIL_INIT\" (7F0101:3)") },
    { "DeviceDeclarations",
        { "Device.Create(KeysTest;Dut)", "Device.Create(Keystest;Meter)", "Device.Create(KeysTest;Broken;FAIL)",
            "Broken.Beep()" },
        {},
        Error(2, "Device name \"Dut\" already defined (10010A:1)")
            + Error(3, "Unknown device type \"Keystest\"! (100163:1)")
            + Error(4, "Device \"Broken\" cannot start (7F0300:0)")
            + Error(5, "Device \"Broken\" not declared, command \"Beep\" skipped. (06040A:0)") },
};

INSTANTIATE_TEST_SUITE_P(
    Keys, TreeKeyTest, ::testing::ValuesIn(cTreeRows), [](const auto &aInfo) { return std::string(aInfo.param.Name); });

// ------------------------------------------------------------ step lines

TEST(KeyDeviceFunctionTest, SplitStepLine)
{
    struct TRow {
        const char *Line;
        const char *Device;
        const char *Function;
    };
    // The first point before the opening bracket divides device and function, and further points
    // belong to the function. A point inside the brackets does not count, so "Sys(1.5)" has an
    // empty function. Without a point the whole text is the device.
    const TRow rows[] = {
        { "Dut.Send(\"x\")", "Dut", "Send" },
        { "Sys.Dialog.Input.String(\"a.b\")", "Sys", "Dialog.Input.String" },
        { "Sys.Beep", "Sys", "Beep" },
        { "Sys(1.5)", "Sys", "" },
        { "Plain", "Plain", "" },
        { ".Beep()", "", "Beep" },
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Line);
        // Fresh strings for each row, so a result that was not written can't pass with the value
        // of the row before.
        QString device;
        QString function;
        TKeyDeviceFunction::SplitStepLine(QString::fromUtf8(row.Line), device, function);
        EXPECT_EQ(device, QString::fromUtf8(row.Device));
        EXPECT_EQ(function, QString::fromUtf8(row.Function));
    }
}

class KeysStepTest : public TFixture
{
};

TEST_F(KeysStepTest, EveryStepOfAFactoryFunctionGetsItsOwnCommand)
{
    ASSERT_EQ(Load({ "Device.Create(KeysTest;Dut)", "Dut.Dialog(\"One\";1)", "Dut.Dialog(\"Two\";2)" }), irSuccess);
    auto *one = dynamic_cast<KeysTest::TStepCmd *>(CommandAt(0));
    auto *two = dynamic_cast<KeysTest::TStepCmd *>(CommandAt(1));
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    // Unlike Beep, which all steps share, Dialog makes a command per step. A shared one would
    // leave both steps with the parameters of the last.
    EXPECT_NE(one, two);
    EXPECT_EQ(one->fsParameter, "\"One\";1");
    EXPECT_EQ(two->fsParameter, "\"Two\";2");
}

TEST_F(KeysStepTest, CaptionNameIsTheLogValueColumn)
{
    ASSERT_EQ(Load({ "Device.Create(KeysTest;Dut)", "Dut.Dialog(\"Measure\"§Volt;1)", "Dut.Dialog(Plain§Current)" }),
        irSuccess);
    ASSERT_NE(CommandAt(0), nullptr);
    // The name follows the caption after "§" and ends at the next semicolon or at the closing
    // bracket.
    EXPECT_EQ(CommandAt(0)->fsLogValName, "Volt");
    EXPECT_EQ(CommandAt(1)->fsLogValName, "Current");
    // The name does not show in the tree. The second caption has no quotes, so its label is empty,
    // though its column name is still taken.
    EXPECT_EQ(Tree(), QStringList({ "1. Measure|7|2|", "2. |7|2|" }));
}

TEST_F(KeysStepTest, KeywordPassWithoutATreeFailsItsLines)
{
    // One valid line is enough: it fails for lack of a tree and not because of its content.
    Write("main.tvd", "Test.Case(\"A\")\r\n");
    FInterpreter = std::make_unique<TInterpreter>(&FOperator);
    FInterpreter->FileLoad(Path("main.tvd"));
    // Called directly, without LoadDefinition(), which would pass in the tree to fill. The pass
    // then reports the line as an error and returns false instead of raising an exception.
    EXPECT_FALSE(FInterpreter->ProcessKeywords());
    EXPECT_EQ(Report(), Error(1, "No test tree to build: the keyword pass runs only through LoadDefinition."));
}

} // namespace
