// The About box, shown for real on the offscreen platform.
#include "About.h"

#include "UiTestSupport.h"
#include "controls/DefaultErrorBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace {

class AboutTest : public ::testing::Test {
protected:
    void SetUp() override { box = std::make_unique<TAboutBox>(); }

    void Open()
    {
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(box.get()));
    }

    std::unique_ptr<TAboutBox> box;
};

TEST_F(AboutTest, LayoutTextsAndPicture)
{
    EXPECT_EQ(box->windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(box->size(), QSize(298, 213));
    EXPECT_EQ(box->minimumSize(), box->maximumSize());
    EXPECT_FALSE(box->windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    EXPECT_EQ(box->Panel1->geometry(), QRect(8, 8, 281, 161));
    EXPECT_EQ(box->Panel1->frameShape(), QFrame::Box);  // lowered outer, raised inner bevel
    EXPECT_EQ(box->Panel1->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(box->Panel1->frameWidth(), 2);
    EXPECT_EQ(box->ProgramIcon->geometry(), QRect(8, 8, 65, 57));
    EXPECT_TRUE(box->ProgramIcon->hasScaledContents());
    const QPixmap picture = box->ProgramIcon->pixmap();
    EXPECT_EQ(picture.size(), QSize(32, 32));
    EXPECT_EQ(box->ProductName->text(), QStringLiteral("Quillmere Convertor"));
    EXPECT_EQ(box->ProductName->pos(), QPoint(88, 16));
    EXPECT_EQ(box->Version->text(), QStringLiteral("Version V1.0 (Alpha)"));
    EXPECT_EQ(box->Version->pos(), QPoint(88, 40));
    EXPECT_TRUE(box->Copyright->text().startsWith(QStringLiteral("Copyright")));
    EXPECT_EQ(box->Copyright->pos(), QPoint(8, 80));
    for (QLabel* label : {box->ProductName, box->Version, box->Copyright}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->parentWidget(), box->Panel1);
        EXPECT_EQ(label->size(), label->sizeHint());  // sized to its text
        EXPECT_LE(label->geometry().right(), box->Panel1->contentsRect().right());
        EXPECT_EQ(label->font().family(), QStringLiteral("MS Sans Serif"));
        EXPECT_EQ(label->font().pixelSize(), 11);
        if (WineFontsInstalled()) {
            EXPECT_EQ(QFontInfo(label->font()).family(), QStringLiteral("MS Sans Serif"));
        }
    }

    EXPECT_EQ(box->OKButton->geometry(), QRect(111, 180, 75, 25));
    EXPECT_EQ(box->OKButton->text(), QStringLiteral("OK"));
    EXPECT_TRUE(box->OKButton->isDefault());
    EXPECT_EQ(box->OKButton->geometry().center().x(), box->Panel1->geometry().center().x());
    for (QWidget* child : box->findChildren<QWidget*>())
        if (child != box->OKButton) {
            EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->objectName().toStdString();
        }
}

TEST_F(AboutTest, EnterClosesWithResultOkEscapeDoesNot)
{
    QTimer::singleShot(0, box.get(), [this] {
        EXPECT_TRUE(QTest::qWaitForWindowActive(box.get()));
        EXPECT_EQ(QApplication::focusWidget(), box->OKButton);
        QTest::keyClick(box->OKButton, Qt::Key_Escape);
        EXPECT_TRUE(box->isVisible());
        QTest::keyClick(box->OKButton, Qt::Key_Return);
    });
    EXPECT_EQ(box->exec(), QDialog::Accepted);
    EXPECT_FALSE(box->isVisible());
}

TEST_F(AboutTest, CaptionBarCloseHidesAndTheSecondShowingIsWhereTheBoxWasLeft)
{
    Open();
    const QRect desktop = box->screen()->availableGeometry();
    EXPECT_LE(std::abs(box->frameGeometry().center().x() - desktop.center().x()), 1);
    box->move(30, 60);
    EXPECT_TRUE(box->close());
    EXPECT_FALSE(box->isVisible());

    Open();
    EXPECT_EQ(box->pos(), QPoint(30, 60));
    EXPECT_EQ(box->ProductName->text(), QStringLiteral("Quillmere Convertor"));
    EXPECT_EQ(QApplication::focusWidget(), box->OKButton);
    QTest::mouseClick(box->OKButton, Qt::LeftButton);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->result(), QDialog::Accepted);
}

}  // namespace
