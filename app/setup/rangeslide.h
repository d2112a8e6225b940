#pragma once
// A slide with a start and an end handle on an axis from 0 to 100, as the production report
// chooses its stretch of the history. Each handle is dragged with the mouse; when it is
// released the handler is told its index (1 start, 2 end) and value and may replace the
// value, which the handle then takes. Values set from code tell no one.
#include <QWidget>

#include <functional>

class RangeSlide : public QWidget
{
    Q_OBJECT
  public:
    explicit RangeSlide(QWidget *parent = nullptr);

    double value(int index) const;
    void setValue(int index, double value);
    // Handle colours as records keep them (0x00BBGGRR).
    void setHandleColour(int index, unsigned colour);

    // Told when a dragged handle is released.
    std::function<void(int index, double &value)> onPointerValueChanged;

    // Where the handle's centre is drawn, in the widget (for tests and the hit test).
    QPoint handleCentre(int index) const;
    // The widget x of an axis value.
    int xOf(double value) const;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    double valueAt(int x) const;
    QRect handleRect(int index) const;
    int left() const;
    int right() const;

    double m_values[3] = {0, 0, 100};
    unsigned m_colours[3] = {0, 0x00FF00u, 0x0000FFu};
    int m_dragged = 0;
};
