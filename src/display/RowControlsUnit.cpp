/*
 * Lays out a scrolling list whose rows hold numbered monitor buttons on the left and a text label
 * after them. SetUpRowLabel fixes a label's left edge but gives it no width, so it must come
 * before AnchorLabel, which computes the width from that edge. From then on a resize of the box
 * fits the anchored labels again through PlaceLabels.
 */
#include "RowControlsUnit.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <algorithm>

TRowScrollBox::TRowScrollBox(QWidget* Parent) : QScrollArea(Parent) {
    auto* Content = new QWidget;
    Content->setBackgroundRole(QPalette::Base);
    setBackgroundRole(QPalette::Base);
    setWidget(Content);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void TRowScrollBox::SetRowCount(int RowCount) {
    Rows()->setMinimumHeight(RowCount == 0 ? 0 : RowFirstTop + RowHeight * RowCount);
}

void TRowScrollBox::AnchorLabel(QLabel* Label) {
    FLabels.push_back(Label);
    // Without this the next resize would touch a deleted label.
    connect(Label, &QObject::destroyed, this, [this, Label] {
        FLabels.erase(std::remove(FLabels.begin(), FLabels.end(), Label), FLabels.end());
        std::erase_if(FReserves, [Label](const auto& R) { return R.first == Label; });
    });
    // Only the new label: placing them all for each would cost a long list
    // the square of its length.
    Label->resize(LabelWidth(Label), Label->height());
    // Can only widen the content here; PlaceLabels works the width out afresh and may shrink it.
    Rows()->setMinimumWidth(
        std::max(Rows()->minimumWidth(), Label->x() + Label->width() + RowButtonLeft));
}

void TRowScrollBox::ReserveRightOf(QLabel* Label, int Reserve) {
    // Replaces an earlier reserve, so a label has at most one entry.
    std::erase_if(FReserves, [Label](const auto& R) { return R.first == Label; });
    FReserves.emplace_back(Label, Reserve);
    Label->resize(LabelWidth(Label), Label->height());
}

int TRowScrollBox::LabelWidth(const QLabel* Label) const {
    int Reserve = 0;
    for (const auto& [L, R] : FReserves)
        if (L == Label)
            Reserve = R;
    // Measured from the box, not its viewport, so a scroll bar appearing does not change the
    // result.
    return std::max(RowLabelMinWidth, width() - Label->x() - RowLabelRightMargin - Reserve);
}

void TRowScrollBox::PlaceLabels() {
    int Widest = 0;
    for (QLabel* Label : FLabels) {
        Label->resize(LabelWidth(Label), Label->height());
        Widest = std::max(Widest, Label->x() + Label->width() + RowButtonLeft);
    }
    Rows()->setMinimumWidth(Widest);
}

void TRowScrollBox::resizeEvent(QResizeEvent* Event) {
    QScrollArea::resizeEvent(Event);
    PlaceLabels();
}

QToolButton* CreateDisplayButton(QWidget* Parent, int MonitorNum, int Top) {
    auto* Button = new QToolButton(Parent);
    Button->setCheckable(true);
    Button->setText(QString::number(MonitorNum + 1));
    Button->setGeometry(RowButtonLeft + RowButtonStep * MonitorNum, Top - 4, 33, 25);
    Button->show();
    return Button;
}

void SetUpRowLabel(QLabel* Label, int Buttons, const QString& Text, int Top) {
    Label->setTextFormat(Qt::PlainText);
    Label->setWordWrap(false);
    Label->setText(Text);
    // Starts one step past the last button: with 3 buttons at steps 0 to 2, the label is at step
    // 3.
    Label->setGeometry(RowButtonLeft + RowButtonStep * Buttons, Top, 0, 15);
    Label->show();
}

void PlaceRow(QLabel* Label, const TSpeedButtons& Buttons, int Y) {
    Label->move(Label->x(), Y);
    for (QToolButton* Button : Buttons)
        Button->move(Button->x(), Y - 5);
}

void TClickLabel::mousePressEvent(QMouseEvent* Event) {
    FPressed = Event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(Event);
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* Event) {
    // A click needs the left button pressed on the label and released within it; dragging off
    // cancels it.
    const bool Click = FPressed && Event->button() == Qt::LeftButton &&
                       rect().contains(Event->position().toPoint());
    FPressed = false;
    QLabel::mouseReleaseEvent(Event);
    if (Click)
        emit clicked();
}
