// The settings dialog, shown for real on the offscreen platform and driven with QTest's keys
// and mouse. Error boxes are counted through the default error box's recorder; each recorded
// box is also shown as a real modal window that takes the focus and closes itself, so the
// dialog loses and regains activation exactly as with the real box.
#include "Settings.h"

#include "UiTestSupport.h"
#include "controls/DefaultErrorBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFontInfo>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <ranges>

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DefaultErrorBox::SetErrorBoxForTesting([this](const QString& message) {
            boxes.push_back(message);
            // A box that keeps coming back fails the test instead of hanging it.
            if (boxes.size() <= kMaxBoxes)
                ShowStandInBox();
        });
        form = std::make_unique<TSettingForm>();
        edit = form->QualityEdit;
        slider = form->TrackBar1;
    }

    void TearDown() override { DefaultErrorBox::SetErrorBoxForTesting({}); }

    // A modal window standing in for the error box: it is activated, then closes itself, and
    // the window system gives the activation back to the window that had it (the offscreen
    // platform has no window manager to do that).
    static void ShowStandInBox()
    {
        QWidget* const previous = QApplication::activeWindow();
        QDialog box;
        box.resize(120, 40);
        QTimer::singleShot(0, &box, [&box] {
            (void)QTest::qWaitForWindowActive(&box);
            box.accept();
        });
        box.exec();
        if (previous) {
            previous->activateWindow();
            (void)QTest::qWaitForWindowActive(previous);
        }
    }

    void Open()
    {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // Lets the dialog take back the activation after a box, with everything that follows it.
    void Settle()
    {
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::qWait(20);
    }

    static void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }

    static void Type(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }

    void Paste(const QString& text)
    {
        QGuiApplication::clipboard()->setText(text);
        ASSERT_EQ(QApplication::focusWidget(), edit);
        Key(Qt::Key_A, Qt::ControlModifier);
        Key(Qt::Key_V, Qt::ControlModifier);
    }

    // Focus to the edit by a mouse click, which does not select its text.
    void ClickIntoEdit()
    {
        QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(edit->width() - 3, 10));
        ASSERT_EQ(QApplication::focusWidget(), edit);
    }

    // Puts the slider at value as the program would; the edit follows.
    void SetQuality(int value)
    {
        slider->setPosition(value);
        ASSERT_EQ(slider->value(), value);
        ASSERT_EQ(edit->text(), QString::number(value));
    }

    static QString Invalid(const QString& text)
    {
        return QStringLiteral("'%1' is not a valid integer value").arg(text);
    }

    QRect HandleRect() const
    {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.singleStep = slider->singleStep();
        option.pageStep = slider->pageStep();
        option.tickPosition = slider->tickPosition();
        option.tickInterval = slider->tickInterval();
        return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle,
                                               slider);
    }

    static constexpr qsizetype kMaxBoxes = 20;
    std::unique_ptr<TSettingForm> form;
    Edit* edit = nullptr;
    TrackBar* slider = nullptr;
    QStringList boxes;
};

TEST_F(SettingsTest, LayoutTextsStatesAndFrame)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(form->size(), QSize(273, 239));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                  Qt::WindowContextHelpButtonHint));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowCloseButtonHint);

    struct Row {
        QWidget* control;
        QWidget* parent;
        QRect geometry;
        QString text;
    };
    const Row rows[] = {
        {form->GroupBox1, form.get(), {8, 8, 257, 185}, form->GroupBox1->title()},
        {form->GreyscaleCheckBox, form->GroupBox1, {24, 24, 97, 17}, "Greyscale"},
        {form->ProgressiveEncodingCheckBox,
         form->GroupBox1,
         {24, 48, 137, 17},
         "Progressive encoding"},
        {form->SmoothingCheckBox, form->GroupBox1, {24, 71, 97, 17}, "Smoothing"},
        {form->Label1, form->GroupBox1, {24, 94, 0, 0}, "Compression quality"},
        {slider, form->GroupBox1, {24, 128, 217, 45}, {}},
        {edit, form->GroupBox1, {127, 91, 25, 21}, "100"},
        {form->Label2, form->GroupBox1, {167, 94, 0, 0}, "%"},
        {form->OKBitBtn, form.get(), {94, 199, 75, 25}, "OK"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control->objectName().toStdString());
        EXPECT_EQ(row.control->parentWidget(), row.parent);
        if (row.geometry.width() > 0) {
            EXPECT_EQ(row.control->geometry(), row.geometry);
        } else {  // labels size themselves to their texts
            EXPECT_EQ(row.control->pos(), row.geometry.topLeft());
            EXPECT_EQ(row.control->size(), row.control->sizeHint());
        }
        EXPECT_EQ(row.control->font().family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(row.control->font().pixelSize(), 11);
        if (auto* button = qobject_cast<QAbstractButton*>(row.control)) {
            EXPECT_EQ(button->text(), row.text);
        }
        if (auto* label = qobject_cast<QLabel*>(row.control)) {
            EXPECT_EQ(label->text(), row.text);
        }
    }
    EXPECT_EQ(form->GroupBox1->title(), QStringLiteral("JPEG Compression Settings"));
    EXPECT_EQ(edit->text(), QStringLiteral("100"));
    EXPECT_LT(form->Label1->geometry().right(), edit->x());  // the caption stays clear of the edit
    if (WineFontsInstalled()) {
        // The designed font fits the caption as it is, without a narrower cut.
        EXPECT_EQ(QFontInfo(form->Label1->font()).family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(form->Label1->font(), form->font());
    }

    EXPECT_FALSE(form->GreyscaleCheckBox->isChecked());
    EXPECT_TRUE(form->ProgressiveEncodingCheckBox->isChecked());
    EXPECT_FALSE(form->SmoothingCheckBox->isChecked());
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 100);
    EXPECT_EQ(slider->value(), 100);
    EXPECT_EQ(slider->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(slider->tickInterval(), 1);
    EXPECT_EQ(edit->maxLength(), 32767);  // Qt's own "no limit"
    EXPECT_EQ(edit->validator(), nullptr);
    EXPECT_FALSE(form->OKBitBtn->isDefault());
    EXPECT_FALSE(form->OKBitBtn->autoDefault());
}

TEST_F(SettingsTest, TabOrderAndFirstFocus)
{
    Open();
    QWidget* const order[] = {form->GreyscaleCheckBox,
                              form->ProgressiveEncodingCheckBox,
                              form->SmoothingCheckBox,
                              slider,
                              edit,
                              form->OKBitBtn,
                              form->GreyscaleCheckBox};
    EXPECT_EQ(QApplication::focusWidget(), order[0]);
    for (QWidget* next : order | std::views::drop(1)) {
        Key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    Key(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), form->OKBitBtn);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(SettingsTest, EscapeDoesNothingAndEnterPressesOkOnlyWhenItHasTheFocus)
{
    Open();
    Key(Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
    Key(Qt::Key_Return);  // on the first check box
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->GreyscaleCheckBox->isChecked());
    slider->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Enter);
    EXPECT_TRUE(form->isVisible());
    form->OKBitBtn->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
    Key(Qt::Key_Return);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(SettingsTest, SliderKeysStepAndEveryActionRaisesTheChangeEvent)
{
    struct Case {
        const char* name;
        int from;
        Qt::Key key;
        int to;
    };
    const Case cases[] = {
        {"Right", 50, Qt::Key_Right, 51},
        {"Down", 50, Qt::Key_Down, 51},
        {"Left", 50, Qt::Key_Left, 49},
        {"Up", 50, Qt::Key_Up, 49},
        {"PageDown", 50, Qt::Key_PageDown, 52},
        {"PageUp", 50, Qt::Key_PageUp, 48},
        {"Home", 50, Qt::Key_Home, 0},
        {"End", 50, Qt::Key_End, 100},
        {"Left at 0", 0, Qt::Key_Left, 0},
        {"End at 100", 100, Qt::Key_End, 100},
        {"PageDown at 99", 99, Qt::Key_PageDown, 100},
    };
    Open();
    slider->setFocus(Qt::TabFocusReason);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetQuality(c.from);
        QSignalSpy changes(slider, &TrackBar::changed);
        Key(c.key);
        EXPECT_EQ(slider->value(), c.to);
        EXPECT_EQ(edit->text(), QString::number(c.to));
        EXPECT_EQ(changes.count(), 1);
    }
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(SettingsTest, ProgramPositionsRaiseTheChangeEventOnlyWhenTheyMoveTheSlider)
{
    QSignalSpy changes(slider, &TrackBar::changed);
    slider->setPosition(100);
    slider->setPosition(250);
    EXPECT_EQ(changes.count(), 0);
    slider->setPosition(-3);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(edit->text(), QStringLiteral("0"));
    slider->setPosition(-7);
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(SettingsTest, EndAtOneHundredRewritesAnInvalidText)
{
    Open();
    ClickIntoEdit();
    Type(QStringLiteral("x"));  // "100x"
    Settle();
    EXPECT_EQ(boxes, QStringList{Invalid("100x")});
    slider->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_End);
    EXPECT_EQ(edit->text(), QStringLiteral("100"));
    EXPECT_EQ(boxes.size(), 1);
}

TEST_F(SettingsTest, ChannelClickPagesTowardsTheClick)
{
    Open();
    SetQuality(50);
    const QRect handle = HandleRect();
    QSignalSpy changes(slider, &TrackBar::changed);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier,
                      QPoint(handle.left() - 10, handle.center().y()));
    EXPECT_EQ(slider->value(), 48);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier,
                      QPoint(handle.right() + 30, handle.center().y()));
    EXPECT_EQ(slider->value(), 50);
    EXPECT_EQ(edit->text(), QStringLiteral("50"));
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(SettingsTest, DraggingWritesEveryIntermediatePosition)
{
    Open();
    QStringList texts;
    QObject::connect(edit, &QLineEdit::textChanged, [&texts](const QString& t) { texts << t; });
    const QPoint start = HandleRect().center();
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, start);
    QPoint at = start;
    for (int step = 0; step < 400 && slider->value() > 37; ++step) {
        at.rx() -= 1;
        QTest::mouseMove(slider, at);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(slider->value(), 37);
    EXPECT_EQ(edit->text(), QStringLiteral("37"));
    QStringList expected;
    for (int v = 99; v >= 37; --v)
        expected << QString::number(v);
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(SettingsTest, TypingMovesTheSliderAndClampedValuesAreWrittenBack)
{
    Open();
    SetQuality(15);
    ClickIntoEdit();
    Type(QStringLiteral("0"));  // 150
    EXPECT_EQ(slider->value(), 100);
    EXPECT_EQ(edit->text(), QStringLiteral("100"));

    // At 100 another digit changes nothing else: no slider event, the text stays as typed.
    QSignalSpy changes(slider, &TrackBar::changed);
    Type(QStringLiteral("0"));
    EXPECT_EQ(edit->text(), QStringLiteral("1000"));
    EXPECT_EQ(slider->value(), 100);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(SettingsTest, PastedTexts)
{
    struct Case {
        const char* name;
        int from;
        const char* pasted;
        int slider;
        const char* text;
    };
    const Case cases[] = {
        {"-5 at 0", 0, "-5", 0, "-5"},           {"-5 elsewhere", 40, "-5", 0, "0"},
        {"007 at 9", 9, "007", 7, "7"},          {"007 at 7", 7, "007", 7, "007"},
        {"spaces before", 10, "  42", 42, "42"}, {"$64", 10, "$64", 100, "100"},
        {"1000 at 50", 50, "1000", 100, "100"},
    };
    Open();
    ClickIntoEdit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetQuality(c.from);
        Paste(QString::fromUtf8(c.pasted));
        EXPECT_EQ(slider->value(), c.slider);
        EXPECT_EQ(edit->text(), QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(SettingsTest, InvalidTextsShowOneBoxEachAndLeaveTheSlider)
{
    Open();
    SetQuality(10);
    ClickIntoEdit();
    Paste(QStringLiteral("42 "));
    Settle();
    EXPECT_EQ(boxes, QStringList{Invalid("42 ")});
    EXPECT_EQ(slider->value(), 10);
    EXPECT_EQ(edit->text(), QStringLiteral("42 "));
    EXPECT_EQ(QApplication::focusWidget(), edit);

    // Typing -5 over the selected text: the lone "-" is refused first.
    boxes.clear();
    Key(Qt::Key_A, Qt::ControlModifier);
    Type(QStringLiteral("-"));
    Settle();
    Type(QStringLiteral("5"));
    Settle();
    EXPECT_EQ(boxes, QStringList{Invalid("-")});
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(edit->text(), QStringLiteral("0"));
}

TEST_F(SettingsTest, TypingZeroZeroSevenEndsAtSeven)
{
    Open();
    SetQuality(50);
    slider->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Tab);  // into the edit, which selects "50"
    Type(QStringLiteral("0"));
    EXPECT_EQ(slider->value(), 0);
    Type(QStringLiteral("0"));
    EXPECT_EQ(edit->text(), QStringLiteral("00"));
    Type(QStringLiteral("7"));
    EXPECT_EQ(slider->value(), 7);
    EXPECT_EQ(edit->text(), QStringLiteral("7"));
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(SettingsTest, DeletingTheLastDigitShowsEmptyQuotesThenADigitSetsTheSlider)
{
    Open();
    SetQuality(5);
    ClickIntoEdit();
    Key(Qt::Key_End);
    Key(Qt::Key_Backspace);
    Settle();
    EXPECT_EQ(boxes, QStringList{Invalid("")});
    EXPECT_EQ(slider->value(), 5);
    EXPECT_EQ(edit->text(), QString());
    Type(QStringLiteral("8"));
    Settle();
    EXPECT_EQ(slider->value(), 8);
    EXPECT_EQ(boxes.size(), 1);
}

TEST_F(SettingsTest, EnteringTheEditChecksItsTextOncePerEntry)
{
    Open();
    ClickIntoEdit();
    Key(Qt::Key_End);
    Type(QStringLiteral("a"));  // "100a"
    Settle();
    EXPECT_EQ(boxes.size(), 1);

    // Leaving and coming back with the keyboard and the mouse: one box per entry, none when the
    // dialog merely gets the activation back after a box.
    Key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->OKBitBtn);
    Key(Qt::Key_Backtab);
    Settle();
    EXPECT_EQ(boxes.size(), 2);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("100a"));
    Key(Qt::Key_Backtab);
    ClickIntoEdit();
    Settle();
    EXPECT_EQ(boxes.size(), 3);
    EXPECT_FALSE(edit->hasSelectedText());
    for (const QString& box : boxes)
        EXPECT_EQ(box, Invalid("100a"));
    EXPECT_EQ(slider->value(), 100);
}

TEST_F(SettingsTest, TabIntoTheEditSelectsSoTypingReplaces)
{
    Open();
    slider->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Tab);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("100"));
    Type(QStringLiteral("55"));
    EXPECT_EQ(edit->text(), QStringLiteral("55"));
    EXPECT_EQ(slider->value(), 55);
}

TEST_F(SettingsTest, ClosingKeepsEveryChangeAndReopeningShowsThemWhereTheDialogWasLeft)
{
    Open();
    const QRect desktop = form->screen()->availableGeometry();
    EXPECT_LE(std::abs(form->frameGeometry().center().x() - desktop.center().x()), 1);
    EXPECT_LE(std::abs(form->frameGeometry().center().y() - desktop.center().y()), 1);

    form->GreyscaleCheckBox->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Space);
    SetQuality(30);
    ClickIntoEdit();
    Type(QStringLiteral("z"));  // "30z"
    Settle();
    ASSERT_EQ(boxes.size(), 1);
    form->move(40, 50);
    EXPECT_TRUE(form->close());  // as the caption bar's close button does
    EXPECT_FALSE(form->isVisible());

    Open();
    Settle();
    EXPECT_EQ(form->pos(), QPoint(40, 50));
    EXPECT_TRUE(form->GreyscaleCheckBox->isChecked());
    EXPECT_EQ(slider->value(), 30);
    EXPECT_EQ(edit->text(), QStringLiteral("30z"));
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(boxes.size(), 1);  // showing the dialog again is no entry into the edit

    form->OKBitBtn->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(form->OKBitBtn, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(slider->value(), 30);
}

TEST_F(SettingsTest, ModalShowingEndsWithOk)
{
    QTimer::singleShot(0, form.get(), [this] {
        (void)QTest::qWaitForWindowActive(form.get());
        form->OKBitBtn->setFocus(Qt::TabFocusReason);
        QTest::keyClick(form->OKBitBtn, Qt::Key_Space);
    });
    form->exec();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(boxes.isEmpty());
}

}  // namespace
