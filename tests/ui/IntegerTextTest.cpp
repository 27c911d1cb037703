// The text-to-integer rule of the quality edit.
#include "controls/IntegerText.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

struct Accepted {
    const char* text;
    int value;
};

TEST(StrToInt, AcceptsDecimalAndHexadecimalTexts)
{
    const Accepted cases[] = {
        {"100", 100},
        {"  42", 42},
        {"+7", 7},
        {"-5", -5},
        {"$64", 100},
        {"0x1F", 31},
        {"0X1f", 31},
        {"X10", 16},
        {"x10", 16},
        {"007", 7},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-$10", -16},
        {"  +0x7fffffff", 2147483647},
        {"$FFFFFFFF", -1},  // hexadecimal fills all 32 bits
        {"$000000000001", 1},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToInt(QString::fromUtf8(c.text)), c.value);
    }
}

TEST(StrToInt, RefusesOtherTextsQuotingThemWhole)
{
    const char* const cases[] = {
        "",     "   ",        "-",           "+",         "$",        "0x",  "42 ",
        "4a",   "2147483648", "1e3",         "\t5",       "- 5",      "+-5", "$G",
        "0x$1", "$100000000", "-2147483649", "5\xc2\xa0", "\xd9\xa5",
    };
    for (const char* text : cases) {
        const QString qtext = QString::fromUtf8(text);
        SCOPED_TRACE(text);
        try {
            StrToInt(qtext);
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError& error) {
            EXPECT_EQ(QFile::decodeName(error.what()),
                      QStringLiteral("'%1' is not a valid integer value").arg(qtext));
        }
    }
}

}  // namespace
