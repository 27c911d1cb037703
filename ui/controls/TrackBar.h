// A horizontal slider whose change event follows the rules of a track bar rather than Qt's:
// changed() is emitted after every scroll action of the user (keys, clicks in the channel, the
// wheel, each step of a drag and the end of a drag), even when the position stays where it was,
// and after every setPosition() that moves the slider once the value has been clamped to the
// range. A setPosition() that leaves the slider where it is emits nothing.
//
// Keys: Right and Down add a line step, Left and Up take one away, Page Down and Page Up do the
// same with a page step, Home and End go to the ends. A left click in the channel pages towards
// the click (repeating while the button is held); only the thumb can be dragged.
#pragma once

#include <QSlider>

class TrackBar : public QSlider {
    Q_OBJECT

public:
    explicit TrackBar(QWidget* parent = nullptr);

    // Moves the slider to value clamped to the range; emits changed() when that moves it.
    void setPosition(int value);

signals:
    void changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ActionTriggered(int action);
};
