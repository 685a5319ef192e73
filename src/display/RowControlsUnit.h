// The rows of the window list and of the settings dialog: one numbered toggle
// per monitor followed by a one-line label, 28 pixels apart, inside a
// scrolling area whose range follows the rows.
#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <vector>

using TSpeedButtons = std::vector<QToolButton*>;

constexpr int RowFirstTop = 6;
constexpr int RowHeight = 28;
constexpr int RowButtonLeft = 6;
constexpr int RowButtonStep = 39;
constexpr int RowLabelRightMargin = 33; // measured from the scroll box's outer width
// Where the toggles leave less, the rows scroll sideways instead.
constexpr int RowLabelMinWidth = 150;

// A scroll box whose content widget holds absolutely placed rows: the content
// is as wide as the view and as tall as the rows, and row labels keep their
// distance to its right edge. Rows with more toggles than fit make the content
// wider, and it scrolls sideways.
class TRowScrollBox : public QScrollArea {
    Q_OBJECT
public:
    explicit TRowScrollBox(QWidget* Parent = nullptr);
    QWidget* Rows() const { return widget(); }
    // Makes the content tall enough for RowCount rows.
    void SetRowCount(int RowCount);
    // Sets a row label's width so that it ends RowLabelRightMargin pixels
    // short of the scroll box's right edge, and keeps it so when resized.
    void AnchorLabel(QLabel* Label);
    // Keeps Reserve pixels free right of an anchored label, for what the row
    // shows at its end.
    void ReserveRightOf(QLabel* Label, int Reserve);

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void PlaceLabels();
    int LabelWidth(const QLabel* Label) const;
    std::vector<QLabel*> FLabels;
    std::vector<std::pair<QLabel*, int>> FReserves;
};

// A label that reports a click (press and release on it).
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    bool FPressed = false;
};

// A toggle for monitor MonitorNum, captioned with its number.
QToolButton* CreateDisplayButton(QWidget* Parent, int MonitorNum, int Top);
// A one-line label that shows "&" as typed, right of Buttons buttons.
void SetUpRowLabel(QLabel* Label, int Buttons, const QString& Text, int Top);
// Places one row with its label's top at Y; buttons stand 5 pixels higher.
void PlaceRow(QLabel* Label, const TSpeedButtons& Buttons, int Y);
