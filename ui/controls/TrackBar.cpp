#include "controls/TrackBar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProxyStyle>

#include <algorithm>

namespace {

// Pins the mouse behaviour whatever the desktop's style says: the left button pages towards
// the click, no button jumps straight to the clicked position.
class ChannelClickStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_Slider_AbsoluteSetButtons)
            return Qt::NoButton;
        if (hint == SH_Slider_PageSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    auto* style = new ChannelClickStyle(QApplication::style()->name());
    style->setParent(this);
    setStyle(style);

    // A program change that moves the slider, or the user's action once it has moved it.
    connect(this, &QAbstractSlider::valueChanged, this, &TrackBar::changed);
    connect(this, &QAbstractSlider::actionTriggered, this, &TrackBar::ActionTriggered);
    connect(this, &QAbstractSlider::sliderReleased, this, &TrackBar::changed);
}

void TrackBar::setPosition(int value)
{
    value = std::clamp(value, minimum(), maximum());
    if (value != this->value())
        setValue(value);
}

void TrackBar::ActionTriggered(int)
{
    // The action has placed the slider's position but not yet its value. When they differ,
    // valueChanged follows at once and reports the action; when they agree nothing would.
    if (sliderPosition() == value())
        emit changed();
}

void TrackBar::keyPressEvent(QKeyEvent* event)
{
    SliderAction action = SliderNoAction;
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down: action = SliderSingleStepAdd; break;
    case Qt::Key_Left:
    case Qt::Key_Up: action = SliderSingleStepSub; break;
    case Qt::Key_PageDown: action = SliderPageStepAdd; break;
    case Qt::Key_PageUp: action = SliderPageStepSub; break;
    case Qt::Key_Home: action = SliderToMinimum; break;
    case Qt::Key_End: action = SliderToMaximum; break;
    default: QSlider::keyPressEvent(event); return;
    }
    triggerAction(action);
    event->accept();
}
