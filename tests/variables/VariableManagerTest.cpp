#include "variables/VariableManager.h"

#include "RaisesCheck.h"
#include "foundation/Format.h"

#include "QtPrint.h"
#include "foundation/Msg.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace {

// A fresh store, the separators restored and every message collected.
class VariableManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fSavedSettings = TFormatSettings::Current();
        TVariableManager::InstanceRelease();
        TMsgClass::ReleaseSingleton();
        TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId aId, const QString &aText) {
            fMessages.push_back({ aId.TypeNo(), aText });
        };
        V = TVariableManager::Instance();
    }
    void TearDown() override
    {
        TVariableManager::InstanceRelease();
        TMsgClass::ReleaseSingleton();
        TFormatSettings::Current() = fSavedSettings;
    }
    QString LastError() const
    {
        for (auto it = fMessages.rbegin(); it != fMessages.rend(); ++it)
            if (it->fiLevel == eError)
                return it->fsText;
        return QString();
    }

    struct TLine {
        int fiLevel;
        QString fsText;
    };
    std::vector<TLine> fMessages;
    TFormatSettings fSavedSettings;
    // Borrowed from the singleton: after InstanceRelease() it must not be used until fetched
    // again.
    TVariableManager *V = nullptr;
};

TEST_F(VariableManagerTest, InstanceIsOneStoreUntilReleased)
{
    V->SetValue("Count", 5);
    EXPECT_EQ(TVariableManager::Instance(), V);
    TVariableManager::InstanceRelease();
    // Checks the content rather than the address, since a new store could be allocated where the
    // old one was.
    EXPECT_EQ(TVariableManager::Instance()->GetType("Count"), evtNone);
}

TEST_F(VariableManagerTest, EveryIntegerTypeMakesAnIntegerVariable)
{
    V->SetValue("A", 1);
    V->SetValue("B", qint64(-2));
    V->SetValue("C", 3u);
    // A literal must end up as text. In C++ a pointer converts to bool in preference to a class
    // type, so an overload set without a match for const char * could pick a number or flag
    // instead.
    V->SetValue("D", "text");
    EXPECT_EQ(V->GetType("A"), evtInteger);
    EXPECT_EQ(V->GetAsInt("B"), -2);
    EXPECT_EQ(V->GetType("C"), evtInteger);
    EXPECT_EQ(V->GetType("D"), evtString);
}

TEST_F(VariableManagerTest, ReferenceIsCaseSensitiveButLookupIsNot)
{
    V->SetValue("Count", 5);
    EXPECT_EQ(V->InsertValues("Count is %Count"), "Count is 5");
    EXPECT_EQ(V->InsertValues("Count is %count"), "Count is %count");
    EXPECT_EQ(V->GetAsInt("count"), 5);
    // The stored name keeps the spelling used at creation.
    EXPECT_EQ(V->NameAt(0), "Count");
}

// The name becomes part of the GoogleTest test name, so it must be unique and free of spaces and
// punctuation. The strings are a vector of pairs rather than a map because creation order decides
// the result.
struct TInsertRow {
    const char *fsName;
    std::vector<std::pair<const char *, const char *>> fStrings; // created in this order; "#n" is an integer n
    const char *fsText;
    const char *fsExpected;
};

// Each row becomes a test of its own with a fresh store, so no variable carries over between rows.
class InsertValuesTest : public VariableManagerTest, public ::testing::WithParamInterface<TInsertRow>
{
};

TEST_P(InsertValuesTest, SubstitutesInCreationOrder)
{
    for (const auto &[name, value] : GetParam().fStrings) {
        const QString text = QString::fromUtf8(value);
        if (text.startsWith('#'))
            V->SetValue(QString::fromUtf8(name), std::int64_t(text.mid(1).toLongLong()));
        else
            V->SetValue(QString::fromUtf8(name), text);
    }
    EXPECT_EQ(V->InsertValues(QString::fromUtf8(GetParam().fsText)), QString::fromUtf8(GetParam().fsExpected));
}

INSTANTIATE_TEST_SUITE_P(Rows, InsertValuesTest,
    ::testing::Values(
        TInsertRow { "InsertedValueRescannedByLaterVariable", { { "S1", "%N" }, { "N", "#3" } }, "%S1", "3" },
        TInsertRow { "InsertedValueNotRescannedByEarlierVariable", { { "N", "#3" }, { "S1", "%N" } }, "%S1", "%N" },
        TInsertRow { "EarlierPrefixWins", { { "A", "#1" }, { "AB", "#2" } }, "%AB", "1B" },
        TInsertRow { "LaterLongerNameAfterShorter", { { "AB", "#2" }, { "A", "#1" } }, "%AB %A", "2 1" },
        TInsertRow { "EveryOccurrence", { { "X", "ab" } }, "%X-%X-%X", "ab-ab-ab" },
        TInsertRow { "NoTerminatorNeeded", { { "N", "#7" } }, "%N1", "71" },
        TInsertRow { "UnknownReferenceStays", { { "N", "#7" } }, "%M and 100%", "%M and 100%" },
        TInsertRow { "NoPercentUnchanged", { { "N", "#7" } }, "N N", "N N" },
        TInsertRow { "EmptyString", { { "S", "" } }, "[%S]", "[]" }),
    [](const auto &info) { return std::string(info.param.fsName); });

TEST_F(VariableManagerTest, SubstitutionReportsAtTraceLevel)
{
    V->SetValue("Count", 5);
    V->SetValue("Name", QString("Box"));
    // Drops anything reported while the variables were set, so the count below covers the
    // substitution alone.
    fMessages.clear();
    V->InsertValues("%Name: %Count");
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(fMessages[0].fiLevel, eTrace);
    // One message covers the whole call and lists replacements in creation order, Count before
    // Name, although Name comes first in the text.
    EXPECT_EQ(fMessages[0].fsText, "Replaced variables: %Count=\"5\"; %Name=\"Box\"; ");
    fMessages.clear();
    V->InsertValues("nothing %Other");
    EXPECT_TRUE(fMessages.empty());
}

// Each value refers twice to the next variable: the text doubles with every
// variable and would pass the limit at V17 (2^17 references of 4 characters become 8).
TEST_F(VariableManagerTest, RunawaySubstitutionStopsWithAnError)
{
    // Both %1 markers take the same number, so V0 holds "%V1%V1"; V24 ends the chain. Ascending
    // creation lets each inserted reference be found by a later variable, and V1 has already been
    // applied when "%V10" first appears, so the shared prefix does no harm.
    for (int i = 0; i < 24; ++i)
        V->SetValue(QString("V%1").arg(i), QString("%V%1%V%1").arg(i + 1));
    V->SetValue("V24", QString("x"));
    const QString text = V->InsertValues("%V0");
    EXPECT_LE(text.size(), 1000000);
    // The partly substituted text is returned, not an empty one: 131072 references of 4 characters
    // are 524288, while the next step would give 1048576.
    EXPECT_TRUE(text.startsWith("%V"));
    EXPECT_EQ(LastError(), "Variable substitution stopped at \"%V17\": the text would exceed 1000000 characters");
}

TEST_F(VariableManagerTest, AsStringForms)
{
    struct {
        const char *fsName;
        double frValue;
        const char *fsExpected;
    } rows[] = {
        { "SumOfTenths", 0.1 + 0.2, "0.3" },
        { "Zero", 0.0, "0" },
        { "Large", 1e20, "1E20" },
        { "Small", 1.5e-7, "1.5E-7" },
        { "Negative", -2.5, "-2.5" },
        { "FifteenDigits", 123456789012345.0, "123456789012345" },
        { "SixteenDigits", 1234567890123456.0, "1.23456789012346E15" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        V->SetValue(QString::fromUtf8(row.fsName), row.frValue);
        EXPECT_EQ(V->GetAsStr(QString::fromUtf8(row.fsName)), QString::fromUtf8(row.fsExpected));
    }
    V->SetValue("Min", std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(V->GetAsStr("Min"), "-9223372036854775808");
    TFormatSettings::Current().DecimalSeparator = ',';
    EXPECT_EQ(V->GetAsStr("Negative"), "-2,5");
}

TEST_F(VariableManagerTest, SetValueKeepsTheTypeOfAnExistingVariable)
{
    V->SetValue("I", 1);
    V->SetValue("R", 1.5);
    V->SetValue("S", QString("s"));
    struct {
        const char *fsName;
        std::function<void()> fSet;
        std::uint32_t fiId;
        const char *fsVar;
    } rows[] = {
        { "RealIntoInteger", [&] { V->SetValue("i", 2.0); }, 0x0A1214, "i" },
        { "StringIntoInteger", [&] { V->SetValue("I", QString("x")); }, 0x0A121E, "I" },
        { "IntegerIntoReal", [&] { V->SetValue("R", 2); }, 0x0A120A, "R" },
        { "IntegerIntoString", [&] { V->SetValue("s", 2); }, 0x0A120A, "s" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        EXPECT_TRUE(TestSupport::RaisesMsg(
            [&] { row.fSet(); }, row.fiId, QString("Invalid data type for variable \"%1\"!").arg(row.fsVar)));
    }
    V->SetValue("i", 9);
    EXPECT_EQ(V->GetAsInt("I"), 9);
    EXPECT_EQ(V->Count(), 3);
}

TEST_F(VariableManagerTest, TypedReadsRaiseCodedErrors)
{
    V->SetValue("I", 1);
    V->SetValue("R", 1.5);
    struct {
        const char *fsName;
        std::function<void()> fGet;
        std::uint32_t fiId;
        const char *fsText;
    } rows[] = {
        { "IntUnknown", [&] { V->GetAsInt("X"); }, 0x0A130B, "Undefined variable \"X\"!" },
        { "IntFromReal", [&] { V->GetAsInt("R"); }, 0x0A130C, "Invalid data type for variable \"R\"!" },
        { "RealUnknown", [&] { V->GetAsReal("X"); }, 0x0A140B, "Undefined variable \"X\"!" },
        { "RealFromInt", [&] { V->GetAsReal("I"); }, 0x0A140C, "Invalid data type for variable \"I\"!" },
        { "StrUnknown", [&] { V->GetAsStr("X"); }, 0x0A150B, "Undefined variable \"X\"!" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        EXPECT_TRUE(TestSupport::RaisesMsg([&] { row.fGet(); }, row.fiId, 0, QString::fromUtf8(row.fsText)));
    }
    EXPECT_EQ(V->GetAsStr("I"), "1");
    EXPECT_EQ(V->GetAsReal("r"), 1.5);
}

TEST_F(VariableManagerTest, ConfirmAndGetType)
{
    V->SetValue("I", 1);
    V->SetValue("R", 1.5);
    V->SetValue("S", QString());
    struct {
        const char *fsName;
        EConfirmTypes fConfirm;
        bool fbI, fbR, fbS, fbX;
    } rows[] = {
        { "None", ectNone, false, false, false, false },
        { "Declared", ectIsDeclared, true, true, true, false },
        { "Integer", ectIsInteger, true, false, false, false },
        { "Float", ectIsFloat, false, true, false, false },
        { "String", ectIsString, false, false, true, false },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        EXPECT_EQ(V->Confirm("i", row.fConfirm), row.fbI);
        EXPECT_EQ(V->Confirm("r", row.fConfirm), row.fbR);
        EXPECT_EQ(V->Confirm("s", row.fConfirm), row.fbS);
        EXPECT_EQ(V->Confirm("x", row.fConfirm), row.fbX);
    }
    EXPECT_EQ(V->GetType("i"), evtInteger);
    EXPECT_EQ(V->GetType("R"), evtFloat);
    EXPECT_EQ(V->GetType("S"), evtString);
    EXPECT_EQ(V->GetType("X"), evtNone);
}

TEST_F(VariableManagerTest, UpdateConvertsToTheVariablesType)
{
    TFormatSettings::Current().ThousandSeparator = '.';
    TFormatSettings::Current().DecimalSeparator = ',';
    V->SetValue("N", 7);
    V->SetValue("R", 0.0);
    V->SetValue("S", QString());
    struct {
        const char *fsName;
        const char *fsVar;
        const char *fsText;
        bool fbOk;
        const char *fsValue; // GetAsStr afterwards
        const char *fsError;
    } rows[] = {
        { "IntegerWithThousands", "N", "1.234", true, "1234", "" },
        { "IntegerNegative", "n", "-12", true, "-12", "" },
        { "IntegerHex", "N", "$1F", true, "31", "" },
        { "IntegerBad", "N", "12a", false, "31", "Can not convert \"12a\" to integer \"N\"" },
        { "IntegerBadEscaped", "N", "1\t2", false, "31", "Can not convert \"1\\092\" to integer \"N\"" },
        { "RealComma", "R", "3,5", true, "3,5", "" },
        { "RealThousands", "R", "1.234,5", true, "1234,5", "" },
        { "RealBad", "r", "3,5x", false, "1234,5", "Can not convert \"3,5x\" to float \"r\"" },
        { "StringAsIs", "S", " 1.234 ", true, " 1.234 ", "" },
        { "Unknown", "X", "1", false, nullptr, "No variable \"X\" declared!" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        fMessages.clear();
        EXPECT_EQ(V->Update(QString::fromUtf8(row.fsVar), QString::fromUtf8(row.fsText)), row.fbOk);
        if (row.fsValue != nullptr) {
            EXPECT_EQ(V->GetAsStr(QString::fromUtf8(row.fsVar)), QString::fromUtf8(row.fsValue));
        }
        EXPECT_EQ(LastError(), QString::fromUtf8(row.fsError));
    }
    EXPECT_EQ(V->GetAsReal("R"), 1234.5);
}

TEST_F(VariableManagerTest, SetIntToStrFormatsSafely)
{
    EXPECT_TRUE(V->SetIntToStr("Txt", "%.4d", 42));
    EXPECT_EQ(V->GetAsStr("Txt"), "0042");
    EXPECT_TRUE(V->SetIntToStr("Txt", "%x", 255));
    EXPECT_EQ(V->GetAsStr("Txt"), "FF");
    // A format that doesn't suit an integer gives false and an error message, and the variable
    // keeps its earlier "FF".
    EXPECT_FALSE(V->SetIntToStr("Txt", "%s", 42));
    EXPECT_EQ(LastError(), "Integer to string converstion failed: Format '%s' invalid or incompatible with argument");
    EXPECT_EQ(V->GetAsStr("Txt"), "FF");
    V->SetValue("N", 1);
    // A target of another type throws instead of returning false.
    EXPECT_THROW(V->SetIntToStr("N", "%d", 42), EMsg);
}

TEST_F(VariableManagerTest, SetStrToStrFillsTheTemplate)
{
    EXPECT_TRUE(V->SetStrToStr("12345678", "Sn", "SN-####-####"));
    EXPECT_EQ(V->GetAsStr("Sn"), "SN-1234-5678");
    // Three characters for two places: none is lost.
    EXPECT_TRUE(V->SetStrToStr("123", "Sn", "##"));
    EXPECT_EQ(V->GetAsStr("Sn"), "123");
}

TEST_F(VariableManagerTest, ResetValuesKeepsTheDeclarations)
{
    V->SetValue("I", 5);
    V->SetValue("R", 2.5);
    V->SetValue("S", QString("text"));
    // Values return to zero or empty while names and types stay, so later writes are still checked
    // against the declared type.
    V->ResetValues();
    EXPECT_EQ(V->Count(), 3);
    EXPECT_EQ(V->GetAsInt("I"), 0);
    EXPECT_EQ(V->GetAsStr("R"), "0");
    EXPECT_EQ(V->GetAsStr("S"), "");
    EXPECT_EQ(V->GetType("S"), evtString);
}

} // namespace
