#include "controls/WindowFont.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QScreen>
#include <QWidget>

#include <utility>

namespace {

constexpr int kDesignPixelSize = 11;

// Re-applies the design font when the window reaches a screen of another device pixel ratio.
class DesignFontKeeper : public QObject {
public:
    DesignFontKeeper(QWidget* window, QString family, std::function<void()> relayout)
        : QObject(window), window_(window), family_(std::move(family)),
          relayout_(std::move(relayout))
    {
        Apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::ScreenChangeInternal)
            Apply();
        return false;
    }

private:
    void Apply()
    {
        const qreal ratio = window_->screen() ? window_->screen()->devicePixelRatio() : 1.0;
        if (ratio == ratio_)
            return;
        ratio_ = ratio;
        window_->setFont(DesignFont(family_, ratio));
        if (relayout_)
            relayout_();
    }

    QWidget* window_;
    QString family_;
    std::function<void()> relayout_;
    qreal ratio_ = 0;
};

}  // namespace

QFont DesignFont(const QString& family, qreal devicePixelRatio)
{
    // A face without outlines has the designed size only where one logical pixel is one
    // device pixel; an installed scalable face is drawn at any size.
    const bool exactPixels = qFuzzyCompare(devicePixelRatio, 1.0);
    const bool scalable = QFontDatabase::isSmoothlyScalable(family);
    QFont font(exactPixels || scalable ? family : QString::fromLatin1(kTahoma));
    font.setPixelSize(kDesignPixelSize);
    return font;
}

void UseDesignFont(QWidget* window, const QString& family, std::function<void()> relayout)
{
    window->installEventFilter(new DesignFontKeeper(window, family, std::move(relayout)));
}

QStringList LoadWindowFonts(const QString& directory)
{
    QStringList families;
    for (const char* file : {"tahoma.ttf", "ms_sans_serif.ttf"}) {
        const QString path = QDir(directory).filePath(QString::fromLatin1(file));
        if (!QFile::exists(path))
            continue;
        const int id = QFontDatabase::addApplicationFont(path);
        if (id >= 0)
            families += QFontDatabase::applicationFontFamilies(id);
    }
    return families;
}
