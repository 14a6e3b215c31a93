/*
 * Shows a Dialog as Qt widgets built from its template and passes the user's actions back to it.
 * State goes from the Dialog through showControl() to the screen, set off by the subscriptions or
 * by passIn(). User signals go the other way: a handler calls the Dialog inside passIn(), which
 * then redraws the control from the Dialog's state. Two counters keep the directions apart:
 * showing_ silences handlers while code writes to widgets, passing_ postpones list selections
 * until an action is through. relayout() places the controls and fitText() then finds room for
 * long texts. Once release() has run, dialog_ is null and the handlers do nothing.
 */
#include "qt/DialogWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QStyleOption>
#include <QTextDocument>
#include <QTreeView>
#include <algorithm>

#include "model/TextField.h"
#include "qt/ListViewModel.h"
#include "qt/QtFrontEnd.h"
#include "ui/ListViewTable.h"

namespace tessorin {

// Lightness runs from 0 to 255, so the split is at the middle. darkPalette()'s window, 0x2d or 45
// on all three channels, counts as dark.
bool isDarkPalette(const QPalette& colours) {
    return colours.color(QPalette::Window).lightness() < 128;
}

QPalette darkPalette() {
    QPalette colours;
    const QColor window(0x2d, 0x2d, 0x2d), text(0xe8, 0xe8, 0xe8), base(0x1e, 0x1e, 0x1e);
    const QColor dimmed(0x80, 0x80, 0x80);
    colours.setColor(QPalette::Window, window);
    colours.setColor(QPalette::WindowText, text);
    colours.setColor(QPalette::Base, base);
    colours.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    colours.setColor(QPalette::Text, text);
    colours.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    colours.setColor(QPalette::ButtonText, text);
    colours.setColor(QPalette::BrightText, Qt::white);
    colours.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    colours.setColor(QPalette::HighlightedText, Qt::white);
    colours.setColor(QPalette::ToolTipBase, QColor(0x3c, 0x3c, 0x3c));
    colours.setColor(QPalette::ToolTipText, text);
    colours.setColor(QPalette::PlaceholderText, dimmed);
    colours.setColor(QPalette::Link, QColor(0x78, 0xae, 0xed));
    colours.setColor(QPalette::Light, QColor(0x48, 0x48, 0x48));
    colours.setColor(QPalette::Midlight, QColor(0x3c, 0x3c, 0x3c));
    colours.setColor(QPalette::Mid, QColor(0x24, 0x24, 0x24));
    colours.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    colours.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
    // setColor() without a group writes the active, inactive and disabled groups alike, so the
    // dimmed text has to come after the general colours; set earlier, it would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        colours.setColor(QPalette::Disabled, role, dimmed);
    return colours;
}

namespace {

// The length is passed along, so a zero byte inside the text does not end it. Bytes that are not
// valid UTF-8 come out as replacement characters.
QString fromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The byte array is kept in a variable because constData() points into it; it has to live until
// the string is built.
std::string toBytes(const QString& text) {
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Buttons, check boxes and group boxes take '&' for a keyboard mnemonic; the core's texts
// (a directory path on the download button) mean the character itself.
QString literalMnemonics(const QString& text) {
    // "R&D" becomes "R&&D", which Qt draws as "R&D". To be applied once per text: a second pass
    // would put two characters on the screen. Comparisons with a widget's own text need the
    // escaped form too.
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

// Multi-line panels end their lines the way the core writes them.
QString panelText(const std::string& text) {
    // QPlainTextEdit hands its text back with plain "\n" ends. Without this conversion the
    // comparison in showControl() would find a difference each time and reset the panel, caret
    // included.
    QString shown = fromBytes(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

// The two images the templates name, drawn rather than shipped; the logo in a light and a
// dark variant, after the palette's window colour.
QPixmap pictureFor(const QString& name, const QSize& size, const QFont& font,
                   const QPalette& colours) {
    const bool dark = isDarkPalette(colours);
    // Drawn at the screen's pixel density, so that it stays sharp at any scale factor.
    const qreal density = qApp->devicePixelRatio();
    // A painter cannot work on a pixmap without pixels, so an empty size is raised to one by one.
    QSize logical = size.isEmpty() ? QSize(1, 1) : size;
    // The pixmap is sized in device pixels, while the painter goes on in logical ones once the
    // ratio is set: a 100 by 40 picture at density 2 has 200 by 80 pixels but is drawn as 100 by
    // 40. The ratio must be set before the painter is opened.
    QPixmap pixmap(logical * density);
    pixmap.setDevicePixelRatio(density);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn one pixel inside the edges, so that the outline, which is centred on this rectangle,
    // is not clipped.
    QRectF area = QRectF(QPointF(0, 0), QSizeF(logical)).adjusted(1, 1, -1, -1);
    const bool logo = name == QLatin1String("logo");
    painter.setPen(QPen(dark ? QColor(0x7f, 0xa6, 0xd6) : QColor(0x2a, 0x4d, 0x7a), 1));
    painter.setBrush(!logo ? QColor(0x2a, 0x4d, 0x7a)
                           : (dark ? QColor(0x1c, 0x2b, 0x40) : QColor(0xe8, 0xee, 0xf6)));
    painter.drawRoundedRect(area, 4, 4);
    QFont big = font;
    big.setBold(true);
    big.setPointSizeF(font.pointSizeF() * 1.6);
    painter.setFont(big);
    painter.setPen(!logo ? QColor(Qt::white)
                         : (dark ? QColor(0xd6, 0xe4, 0xf5) : QColor(0x2a, 0x4d, 0x7a)));
    painter.drawText(area, Qt::AlignCenter, QStringLiteral("tessorin"));
    return pixmap;
}

// Mixes channel by channel: share 0 gives the first colour, 1 the second. The added 0.5 turns
// truncation into rounding, which holds because results are not negative for shares from 0 to 1.
// From 45 to 232 at 0.7: 45 + 130.9 + 0.5 = 176.4, so 176.
QColor blend(const QColor& from, const QColor& to, double share) {
    auto mix = [share](int a, int b) { return static_cast<int>(a + (b - a) * share + 0.5); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                  mix(from.blue(), to.blue()));
}

// Check boxes whose box stays visible on a dark window: the toolkit's own drawing, with a
// line of the text's colour around the box where the window is dark (where the style's own
// outline, a shade darker than the window, all but vanishes). Owned by the application, so
// that it outlives every check box drawn with it.
class ReadableCheckBoxStyle : public QProxyStyle {
  public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // The style draws first and the line goes on top; the other way round its own box would
        // cover the line. Other elements and light windows end with the style's drawing.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox || !isDarkPalette(option->palette)) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(blend(option->palette.color(QPalette::Window),
                              option->palette.color(QPalette::WindowText), 0.7));
        // Moved in by half a pixel on each side, so that the one-pixel line falls within the
        // indicator's rectangle and not beyond its right and bottom edges.
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }
};

QStyle* checkBoxStyle() {
    auto* style = qApp->findChild<ReadableCheckBoxStyle*>(QString(), Qt::FindDirectChildrenOnly);
    if (!style) {
        style = new ReadableCheckBoxStyle;
        // QWidget::setStyle() does not take ownership of a style, so the parent is what deletes
        // it.
        style->setParent(qApp);
    }
    return style;
}

// Compares template rectangles in dialog units, so the answer does not change when fitText() has
// moved the widgets. Shared edges count as inside, and two equal rectangles contain each other.
bool contains(const ControlTemplate& outer, const ControlTemplate& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// A label whose template holds more than one line of text keeps its line breaks.
bool isMultiLineStatic(const ControlTemplate& layout, const DialogUnits& units) {
    // Either a line break in the caption or room for two lines will do. A line is 8 vertical units
    // high, so with a base height of 16 a control of 16 units has 32 pixels and counts, while one
    // of 15 units has 30 and does not.
    return std::string_view(layout.caption).find('\n') != std::string_view::npos ||
           units.toPixelsY(layout.height) >= 2 * units.baseHeight();
}

}  // namespace

FrameBox::FrameBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

// Excludes the upper half of the caption, which stands above the line. frameLines() and
// paintEvent() both start from this rectangle, so a change here moves what is reported and what is
// drawn together.
QRect FrameBox::frameRect() const {
    // The top line runs through the middle of the caption, whatever the style would do.
    int top = fontMetrics().height() / 2;
    return QRect(0, top, width(), height() - top);
}

// The strip the caption covers, empty when there is no title. The title is stored with doubled
// '&', so it is undoubled before measuring; otherwise the strip would be too wide. With an average
// character of 7 pixels the strip starts at 7 and has 2 pixels of air on either side of the text.
QRect FrameBox::captionRect() const {
    if (title().isEmpty()) return {};
    QFontMetrics metrics = fontMetrics();
    QString shown = title();
    shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
    int indent = metrics.averageCharWidth();
    int pad = std::max(1, metrics.averageCharWidth() / 3);
    return QRect(indent, 0, metrics.horizontalAdvance(shown) + 2 * pad, metrics.height());
}

// The frame as four strips in the order top, bottom, left, right, overlapping at the corners.
// QRect's right() and bottom() name the last pixel inside, hence the + 1: in a frame 100 wide at x
// 0, right() is 99 and the right strip covers 98 and 99.
std::vector<QRect> FrameBox::frameLines() const {
    QRect frame = frameRect();
    // Two pixels: the etched line and its highlight.
    const int t = 2;
    std::vector<QRect> lines{
        QRect(frame.left(), frame.top(), frame.width(), t),
        QRect(frame.left(), frame.bottom() - t + 1, frame.width(), t),
        QRect(frame.left(), frame.top(), t, frame.height()),
        QRect(frame.right() - t + 1, frame.top(), t, frame.height()),
    };
    return lines;
}

void FrameBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // drawRect() with a one-pixel pen paints one pixel more than the rectangle's width and height,
    // so the rectangles are shortened to stay inside the widget. For a frame 100 wide the dark
    // line spans pixels 0 to 98 and the light one, shifted by one, 1 to 99.
    QRect frame = frameRect().adjusted(0, 0, -1, -1);
    const QPalette& colours = palette();
    if (isDarkPalette(colours)) {
        // On a dark window an etched line vanishes: one line, between window and text.
        painter.setPen(
            blend(colours.color(QPalette::Window), colours.color(QPalette::WindowText), 0.4));
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
    } else {
        // An etched frame: a dark line with a light one inside it.
        painter.setPen(colours.color(QPalette::Dark));
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
        painter.setPen(colours.color(QPalette::Light));
        painter.drawRect(frame.adjusted(1, 1, 0, 0));
    }
    QRect caption = captionRect();
    if (caption.isEmpty()) return;
    // Painted after the frame, since this fill is what interrupts the top line behind the caption.
    painter.fillRect(caption, colours.color(QPalette::Window));
    painter.setPen(
        colours.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    QString shown = title();
    shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
    painter.drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

// DialogGeometry keeps a reference to the units it is given, so units_ must live as long as
// geometry_, and units_ in turn is measured from font_. A null font pointer means the font the
// template asks for.
DialogWidget::DialogWidget(Dialog& dialog, QtFrontEnd* frontEnd, QWidget* parent, const QFont* font)
    : QWidget(parent),
      dialog_(&dialog),
      frontEnd_(frontEnd),
      font_(font ? *font : dialogFont(dialog.layout())),
      units_(font_),
      geometry_(dialog.layout(), units_) {
    const DialogTemplate& layout = dialog.layout();
    // Set before build(), so that the child widgets inherit the font the units were measured with.
    setFont(font_);
    setMinimumSize(geometry_.baseSize());
    resize(geometry_.baseSize());
    build();
    // Subscribed once the widgets exist, because the callbacks look them up in controls_. What the
    // Dialog held before this point is brought to the screen by showAll() below.
    subscriptions_.push_back(
        dialog.controlChanged().subscribe([this](int id) { controlChanged(id); }));
    subscriptions_.push_back(dialog.itemsChanged().subscribe(
        [this](int id, const TextListChange& change) { listChanged(id, change); }));
    subscriptions_.push_back(dialog.windowChanged().subscribe([this] { showWindow(); }));
    subscriptions_.push_back(dialog.destroyed().subscribe([this] { destroyed(); }));
    if (frontEnd_) frontEnd_->registerDialog(dialog, this);
    showAll();
    // A child dialog takes its place and visibility from the Dialog at once. For a top-level one
    // showWindow() would just call onWindowChanged, so nothing is done here.
    if (layout.styles & kDialogChild) showWindow();
}

DialogWidget::~DialogWidget() {
    release();
}

// Cuts all ties to the Dialog. Both the destructor and destroyed() come here, and the null test
// makes the second call do nothing. showing_ is raised so that signals set off by detaching the
// models are not taken for user actions; dialog_ is cleared last because unregistering still needs
// it.
void DialogWidget::release() {
    if (!dialog_) return;
    ++showing_;
    for (Control& control : controls_) {
        if (control.model) control.model->detach();
    }
    subscriptions_.clear();
    if (frontEnd_) frontEnd_->unregisterDialog(*dialog_);
    dialog_ = nullptr;
    --showing_;
}

void DialogWidget::build() {
    const DialogTemplate& layout = dialog_->layout();
    // Sized once, before the first widget is made: the signal handlers and model callbacks capture
    // references to these elements, and growing the vector later would leave them dangling.
    controls_.resize(layout.controls.size());
    for (size_t i = 0; i < controls_.size(); ++i) {
        Control& control = controls_[i];
        // Points into the Dialog's own template, whose control order is also the order of
        // controls_; controlWidget() and textCut() take that same index.
        control.layout = &layout.controls[i];
        control.widget = makeWidget(control);
        // A screen reader's name for a control its caption does not name.
        if (const AccessibleText* text = findAccessibleText(layout.resource, *control.layout)) {
            control.widget->setAccessibleName(fromBytes(text->name));
            control.widget->setAccessibleDescription(fromBytes(text->description));
            // A drop-down's list of choices is read under the same name.
            if (auto* box = qobject_cast<QComboBox*>(control.widget))
                box->view()->setAccessibleName(fromBytes(text->name));
        }
        // Texts are not fitted yet; showAll() does that through setShownText() once all widgets
        // are there, since fitText() looks at the neighbours.
        control.widget->setGeometry(geometry_.rect(*control.layout));
        if (control.layout->styles & kStyleHidden) control.widget->hide();
    }
}

void DialogWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange) return;
    // The pictures follow the palette (the logo's dark variant).
    for (Control& control : controls_) {
        // An entry has no layout and no widget until build() reaches it; this test and the cast of
        // a null pointer skip such entries. For a label without a size yet, the template's size is
        // used instead.
        if (!control.layout || control.layout->kind != ControlKind::Picture) continue;
        if (auto* label = qobject_cast<QLabel*>(control.widget))
            label->setPixmap(pictureFor(
                fromBytes(control.layout->caption),
                label->size().isEmpty() ? units_.rect(*control.layout).size() : label->size(),
                font(), palette()));
    }
}

void DialogWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Works in two passes. The first puts the widgets back to their places for the present size,
// undoing what fitText() widened or moved before; the second fits the texts against neighbours
// that are all in place. In a single pass, earlier shifts would add up and texts would be measured
// against stale positions.
void DialogWidget::relayout() {
    geometry_.setSize(size());
    for (Control& control : controls_) {
        if (!control.widget) continue;
        control.widget->setGeometry(geometry_.rect(*control.layout));
    }
    for (Control& control : controls_) fitText(control);
}

// Tells whether the text was still too wide after fitText() had used the room it found. An index
// past the end gives false.
bool DialogWidget::textCut(size_t index) const {
    return index < controls_.size() && controls_[index].cut;
}

// The full text is kept apart from the widget's, which may hold a shortened one: relayout() needs
// the whole text to fit it again at another size.
void DialogWidget::setShownText(Control& control, const QString& text) {
    control.fullText = text;
    fitText(control);
}

// Finds room for a label's or check box's text in this order: free pixels beside it, then moving
// the controls to its right and narrowing a text field among them, and last cutting the text with
// an ellipsis and a tool tip. Other kinds return at once, as does a hidden Static, whose widget is
// not a QLabel.
void DialogWidget::fitText(Control& control) {
    const ControlTemplate& layout = *control.layout;
    auto* label = qobject_cast<QLabel*>(control.widget);
    auto* box = qobject_cast<QCheckBox*>(control.widget);
    if (!(layout.kind == ControlKind::Static && label) &&
        !(layout.kind == ControlKind::CheckBox && box))
        return;
    // Starts from the present place, not the template's, and below it is widened but never
    // narrowed. A shorter text thus keeps the wider rectangle until relayout() resets it.
    const QRect placed = control.widget->geometry();
    const QFontMetrics metrics(font_);
    const bool multiLine = label && isMultiLineStatic(layout, units_);
    // The width the whole text needs.
    int needed = 0;
    if (label) {
        // The widest line decides, not the sum of the lines; a text without a break is a single
        // line.
        for (const QString& line : control.fullText.split(QLatin1Char('\n')))
            needed = std::max(needed, metrics.horizontalAdvance(line));
        needed += 2 * label->margin();
    } else {
        // A check box needs its indicator, the gap and its text, as the style sizes them.
        ++showing_;
        // sizeHint() measures the text the box holds, so the full one is put in for the moment. If
        // it proves too long, the shortened text replaces it at the end.
        if (box->text() != literalMnemonics(control.fullText))
            box->setText(literalMnemonics(control.fullText));
        needed = box->sizeHint().width();
        --showing_;
    }
    // The room it may take: up to its frame's inner side, the next control beside it, and
    // the dialog's edge.
    const int margin = units_.toPixelsX(2);
    int leftLimit = 0;
    int frameRight = width();
    // The limits start at the dialog's edges and are narrowed by each frame that holds the
    // control, so the innermost of nested frames wins. leftLimit is the first usable pixel,
    // frameRight the first one past the end. With a margin of 3, a frame at x 10 and 100 wide
    // gives 13 and 107.
    for (const Control& other : controls_) {
        if (&other == &control || !other.widget || (other.layout->styles & kStyleHidden) ||
            other.layout->kind != ControlKind::GroupBox || !contains(*other.layout, layout))
            continue;
        QRect rect = other.widget->geometry();
        leftLimit = std::max(leftLimit, rect.left() + margin);
        frameRight = std::min(frameRight, rect.right() + 1 - margin);
    }
    // The controls beside it in its row, within its frame, left to right.
    std::vector<Control*> row;
    int rightLimit = frameRight;
    for (Control& other : controls_) {
        if (&other == &control || !other.widget || (other.layout->styles & kStyleHidden) ||
            other.layout->kind == ControlKind::GroupBox)
            continue;
        QRect rect = other.widget->geometry();
        // Sharing one pixel row is enough to count as a neighbour. Only controls without any
        // vertical overlap are passed over.
        if (rect.bottom() < placed.top() || rect.top() > placed.bottom()) continue;
        // right() is the last pixel inside, so a neighbour that overlaps by that single pixel
        // still counts as beside it.
        if (rect.left() >= placed.right()) {
            rightLimit = std::min(rightLimit, rect.left() - margin);
            // A neighbour that reaches past the frame's inner edge still limits the room but is
            // not put into the row, so it will not be moved.
            if (rect.right() < frameRight) row.push_back(&other);
        }
        if (rect.right() <= placed.left())
            leftLimit = std::max(leftLimit, rect.right() + 1 + margin);
    }
    // controls_ is in template order; the choice of the field to shrink and the shifting below
    // rely on the order on the screen.
    std::sort(row.begin(), row.end(),
              [](const Control* a, const Control* b) { return a->widget->x() < b->widget->x(); });
    QRect shown = placed;
    // The room to the right up to the next control, and to the left up to the frame.
    const int roomBeside =
        std::max(shown.width(), std::min(rightLimit, shown.left() + needed) - shown.left()) +
        std::max(0, shown.left() - leftLimit);
    // Centred labels are left out, since they grow to both sides further down. Without neighbours
    // in the row there is nothing to move.
    if (needed > shown.width() && !(label && (layout.styles & kStyleCentered)) && !row.empty() &&
        roomBeside < needed) {
        // Not enough room beside it: the row moves right into the room left at its end, and
        // a text field in it gives up some of its width, never below a third.
        int want = needed - roomBeside;
        int rowEnd = 0;
        for (const Control* other : row)
            rowEnd = std::max(rowEnd, other->widget->geometry().right() + 1);
        int free = std::max(0, frameRight - rowEnd);
        int byMoving = std::min(want, free);
        int byShrinking = 0;
        Control* shrinking = nullptr;
        // The leftmost single-line field that is not for digits is the one to give way; later ones
        // keep their width.
        for (Control* other : row) {
            if (other->layout->kind == ControlKind::Edit &&
                !(other->layout->styles & (kStyleDigitsOnly | kStyleMultiLine))) {
                shrinking = other;
                break;
            }
        }
        if (shrinking) {
            // The lower limit is a third of the template's width in pixels, not of the present
            // one, so repeated fitting cannot wear the field down. A field of 120 pixels by its
            // template and 110 now can spare 70. A negative spare is raised to 0, because
            // std::clamp() needs its bounds in order.
            int spare = shrinking->widget->width() - units_.toPixelsX(shrinking->layout->width) / 3;
            byShrinking = std::clamp(want - byMoving, 0, std::max(0, spare));
        }
        bool pastShrinking = false;
        // Controls left of the shrinking field move by both amounts. The field's left edge does
        // too, but its right edge, like the controls after it, moves by byMoving alone. That keeps
        // the gaps within the row and holds its end inside the frame, as byMoving is at most the
        // free room there.
        for (Control* other : row) {
            QRect rect = other->widget->geometry();
            if (other == shrinking) {
                rect.setLeft(rect.left() + byMoving + byShrinking);
                rect.setRight(rect.right() + byMoving);
                pastShrinking = true;
            } else {
                rect.translate(byMoving + (pastShrinking ? 0 : byShrinking), 0);
            }
            other->widget->setGeometry(rect);
        }
        // The nearest neighbour on the right has moved by this much, so the widening below may use
        // the gained pixels.
        rightLimit += byMoving + byShrinking;
    }
    if (needed > shown.width()) {
        const bool centred = label && (layout.styles & kStyleCentered);
        int missing = needed - shown.width();
        // Half of the missing width goes to each side, and what a limit on the right refuses is
        // taken from the left. At 100 to 139 with 70 needed, left is 85 and right 155; with a
        // rightLimit of 145, right becomes 145 and left 75. The min and max keep the label from
        // losing width it already has.
        if (centred) {
            int left = std::max(leftLimit, shown.left() - (missing + 1) / 2);
            int right = std::min(rightLimit, left + needed);
            left = std::max(leftLimit, right - needed);
            shown.setLeft(std::min(left, shown.left()));
            shown.setRight(std::max(right - 1, shown.right()));
        } else {
            // To the right first, then to the left into free room.
            shown.setRight(
                std::max(shown.right(), std::min(rightLimit, shown.left() + needed) - 1));
            if (shown.width() < needed)
                shown.setLeft(
                    std::min(shown.left(), std::max(leftLimit, shown.right() + 1 - needed)));
        }
    }
    control.widget->setGeometry(shown);
    control.cut = needed > shown.width();
    ++showing_;
    QString text = control.fullText;
    // elidedText() works on a single line, so a multi-line label keeps its text and is clipped by
    // its own edges.
    if (control.cut && !multiLine) {
        // needed less the text's own width is what the indicator, the gap or the margins take. A
        // box that needs 120, of which 100 are text, shown 90 wide leaves 70 for the shortened
        // text.
        int room = shown.width() - (needed - metrics.horizontalAdvance(control.fullText));
        text = metrics.elidedText(control.fullText, Qt::ElideRight, std::max(0, room));
    }
    control.widget->setToolTip(control.cut ? control.fullText : QString());
    if (label) {
        if (label->text() != text) label->setText(text);
    } else if (box->text() != literalMnemonics(text)) {
        box->setText(literalMnemonics(text));
    }
    --showing_;
}

// Makes the widget for a control's kind and connects its signals; the contents come later from
// showControl(). Handlers first test showing_, to ignore signals caused by code, and dialog_,
// which is null once the Dialog has gone. They capture the Control by reference and so depend on
// controls_ staying put.
QWidget* DialogWidget::makeWidget(Control& control) {
    const ControlTemplate& layout = *control.layout;
    const int id = layout.id;
    const QString caption = fromBytes(layout.caption);
    switch (layout.kind) {
        case ControlKind::GroupBox:
            return new FrameBox(literalMnemonics(caption), this);
        case ControlKind::Static: {
            // A plain widget in place of a label: showControl() and fitText() test for a QLabel
            // and so pass it over, and its text does not appear.
            if (layout.styles & kStyleHidden) return new QWidget(this);
            auto* label = new QLabel(this);
            // Peers' texts reach some labels: never read them as markup.
            label->setTextFormat(Qt::PlainText);
            // A one-line status never wraps its end away; it widens or is cut visibly.
            label->setWordWrap(false);
            label->setAlignment(
                ((layout.styles & kStyleCentered) ? Qt::AlignHCenter : Qt::AlignLeft) |
                Qt::AlignTop);
            return label;
        }
        case ControlKind::Picture: {
            auto* label = new QLabel(this);
            // A picture's caption is the name of its image; kept as the object name, it is not
            // shown as text.
            label->setObjectName(caption);
            label->setPixmap(pictureFor(caption, units_.rect(layout).size(), font(), palette()));
            return label;
        }
        case ControlKind::Edit: {
            if (layout.styles & kStyleMultiLine) {
                auto* edit = new QPlainTextEdit(this);
                edit->setReadOnly(layout.styles & kStyleReadOnly);
                edit->setLineWrapMode(QPlainTextEdit::NoWrap);
                // The panels are sized for their lines in dialog units; the toolkit's own
                // margin would push the last line out at small fonts.
                edit->document()->setDocumentMargin(1);
                edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                edit->setVerticalScrollBarPolicy((layout.styles & kStyleVerticalScroll)
                                                     ? Qt::ScrollBarAsNeeded
                                                     : Qt::ScrollBarAlwaysOff);
                // textChanged also fires for setPlainText(), unlike QLineEdit's textEdited. The
                // test of showing_ is what stops showControl()'s own writes from coming back as
                // typing.
                connect(edit, &QPlainTextEdit::textChanged, this, [this, &control, edit] {
                    if (showing_ || !dialog_) return;
                    passIn(control, [&] {
                        dialog_->userType(control.layout->id, toBytes(edit->toPlainText()));
                    });
                });
                return edit;
            }
            auto* edit = new QLineEdit(this);
            edit->setReadOnly(layout.styles & kStyleReadOnly);
            if (layout.styles & kStyleDigitsOnly) {
                // The pattern allows an empty field, so the user can clear it. A validator
                // restricts typing but not setText(), so what the Dialog sets is shown as it is.
                edit->setValidator(new QRegularExpressionValidator(
                    QRegularExpression(QStringLiteral("[0-9]*")), edit));
            }
            connect(edit, &QLineEdit::textEdited, this, [this, &control](const QString& text) {
                if (showing_ || !dialog_) return;
                passIn(control, [&] { dialog_->userType(control.layout->id, toBytes(text)); });
            });
            connect(edit, &QLineEdit::returnPressed, this, [this, &control] {
                if (showing_ || !dialog_) return;
                passIn(control, [&] { dialog_->userPressReturn(control.layout->id); });
            });
            return edit;
        }
        case ControlKind::PushButton: {
            auto* button = new QPushButton(literalMnemonics(caption), this);
            // Return is passed to the Dialog, which presses its default button itself.
            button->setAutoDefault(false);
            button->setDefault(layout.styles & kStyleDefaultButton);
            if (layout.styles & kStyleLeftAligned) {
                button->setStyleSheet(QStringLiteral("text-align: left; padding-left: 4px;"));
            }
            connect(button, &QPushButton::clicked, this, [this, &control] {
                if (showing_ || !dialog_) return;
                passIn(control, [&] { dialog_->userClick(control.layout->id); });
            });
            return button;
        }
        case ControlKind::CheckBox: {
            auto* box = new QCheckBox(literalMnemonics(caption), this);
            box->setStyle(checkBoxStyle());
            // The box shows the Dialog's state; a click is a request the Dialog carries out.
            connect(box, &QCheckBox::clicked, this, [this, &control] {
                if (showing_ || !dialog_) return;
                // By now Qt has already toggled the box. showControl(), run at the end of
                // passIn(), sets it to the Dialog's state, which undoes the toggle if the Dialog
                // did not accept it.
                passIn(control, [&] { dialog_->userClick(control.layout->id); });
            });
            return box;
        }
        case ControlKind::ListBox: {
            auto* list = new QListWidget(this);
            list->setSelectionMode((layout.styles & kStyleMultiSelect)
                                       ? QAbstractItemView::ExtendedSelection
                                       : QAbstractItemView::SingleSelection);
            list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            // This signal fires for selections made by code as well, hence the test of showing_.
            // One row is passed in, the first of the selected items, or -1 when none is left.
            connect(list, &QListWidget::itemSelectionChanged, this, [this, &control, list] {
                if (showing_ || !dialog_) return;
                QList<QListWidgetItem*> selected = list->selectedItems();
                int row = selected.isEmpty() ? -1 : list->row(selected.first());
                passIn(control, [&] { dialog_->userSelect(control.layout->id, row); });
            });
            connect(list, &QListWidget::itemDoubleClicked, this,
                    [this, &control, list](QListWidgetItem* item) {
                        if (showing_ || !dialog_) return;
                        passIn(control, [&] {
                            dialog_->userDoubleClick(control.layout->id, list->row(item));
                        });
                    });
            return list;
        }
        case ControlKind::ListView: {
            auto* view = new QTreeView(this);
            makeListView(control, view);
            return view;
        }
        case ControlKind::ComboBox: {
            auto* box = new QComboBox(this);
            box->setEditable(false);
            // Only the user's choice is passed in; what code chooses is drawn, not reported.
            connect(box, &QComboBox::activated, this, [this, &control](int index) {
                if (showing_ || !dialog_) return;
                passIn(control, [&] { dialog_->userSelect(control.layout->id, index); });
            });
            return box;
        }
    }
    (void)id;
    // A kind the switch does not handle still gets a widget, since build() uses the pointer
    // without a test.
    return new QWidget(this);
}

// Sets up the view and ties it to the Dialog's table in both directions: the model's callbacks
// bring table changes to the view, and the signals connected below take user actions to the
// Dialog.
void DialogWidget::makeListView(Control& control, QTreeView* view) {
    const ControlTemplate& layout = *control.layout;
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode((layout.styles & kStyleSingleSelect)
                               ? QAbstractItemView::SingleSelection
                               : QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = view->header();
    // The last column keeps the width the table gives it; stretched by the header, it would report
    // widths nobody chose through sectionResized.
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(0);
    header->setSectionsMovable(false);
    header->setSectionsClickable((layout.styles & kStyleClickableHeaders) != 0);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    ListViewTable* table = dialog_->table(layout.id);
    // Without a table the view stays empty and control.model null, which the methods that show
    // rows and columns test for.
    if (!table) return;
    control.model = new ListViewModel(*table, view);
    // The width the core set the columns for; a list drawn wider widens them in proportion.
    control.clientWidth =
        frontEnd_ ? frontEnd_->listUsableWidth(dialog_->layout().resource, layout.id) + 7 : 0;
    view->setModel(control.model);
    control.model->onRowsRebuilt = [this, &control] { showRowSelection(control); };
    control.model->onSelectionChanged = [this, &control] { selectionChanged(control); };
    control.model->onColumnsChanged = [this, &control](int) { showColumnWidths(control); };
    view->viewport()->installEventFilter(this);

    // setModel() gives the view a new selection model, so this connection must come after it; made
    // earlier, it would listen to the old one.
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, &control](const QItemSelection& selected, const QItemSelection& deselected) {
                if (showing_ || !dialog_) return;
                const int id = control.layout->id;
                // The whole change goes in as one action. If the table's callback redrew the view
                // after the first row, the half-updated table would overwrite the selection the
                // user just made; passing_ puts that off to the end. Deselected rows go first, so
                // that moving a single selection does not leave two rows selected for a moment.
                passIn(control, [&] {
                    for (const QItemSelectionRange& range : deselected) {
                        for (int row = range.top(); row <= range.bottom(); ++row)
                            dialog_->userSetRowSelected(id, row, false);
                    }
                    for (const QItemSelectionRange& range : selected) {
                        for (int row = range.top(); row <= range.bottom(); ++row)
                            dialog_->userSetRowSelected(id, row, true);
                    }
                });
            });
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, &control, view](QPoint at) {
        // Not wrapped in passIn(), as nothing is passed to the Dialog here. The position is
        // relative to the viewport, so that is what it is mapped from; using the view itself would
        // be off by the header's height.
        if (showing_ || !dialog_ || !onListContextMenu) return;
        onListContextMenu(control.layout->id, view->viewport()->mapToGlobal(at));
    });
    connect(view, &QTreeView::doubleClicked, this, [this, &control](const QModelIndex& index) {
        if (showing_ || !dialog_ || !index.isValid()) return;
        passIn(control, [&] {
            // The owner's hook comes first, and by returning true it keeps the double click from
            // the Dialog.
            if (onListDoubleClick && onListDoubleClick(control.layout->id, index.row())) return;
            dialog_->userDoubleClick(control.layout->id, index.row());
        });
    });
    connect(header, &QHeaderView::sectionClicked, this, [this, &control](int column) {
        if (showing_ || !dialog_) return;
        passIn(control, [&] { dialog_->userClickHeader(control.layout->id, column); });
    });
    connect(header, &QHeaderView::sectionResized, this,
            [this, &control](int column, int, int pixels) {
                // Stores the width the user drags a column to. Resizes made by showColumnWidths()
                // stop at showing_, so the table's widths are not written back to it.
                if (showing_ || !dialog_ || !control.model || !control.model->table()) return;
                control.model->table()->setColumnWidthPixels(column, pixels);
            });
}

// Watches the viewports of the list views, since their size is the client width, without scroll
// bar and header. The event is not consumed: the base class passes it on to the view.
bool DialogWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && dialog_) {
        // A list reports the width of its client area, which its column settings are relative
        // to; a list that grows with its window widens its columns in proportion, so that
        // they keep their settings.
        for (Control& control : controls_) {
            auto* view = qobject_cast<QTreeView*>(control.widget);
            if (!view || view->viewport() != watched || !control.model || !control.model->table())
                continue;
            ListViewTable& table = *control.model->table();
            const int width = view->viewport()->width();
            // A clientWidth of 0, as set without a front end, means there is no earlier width to
            // scale from, so the width is just recorded. An unchanged width leaves the columns
            // alone, and with them what the user dragged.
            if (control.clientWidth > 7 && width > 7 && width != control.clientWidth) {
                // The settings are relative to the client width, so all of them are read before
                // setClientWidth() changes what they refer to.
                std::vector<int32_t> settings;
                for (int column = 0; column < table.columnCount(); ++column)
                    settings.push_back(table.columnWidthSetting(column));
                table.setClientWidth(width);
                for (int column = 0; column < table.columnCount(); ++column) {
                    // A setting counts hundred-thousandths of the width less 7, and adding 50000
                    // rounds to the nearest pixel. At width 407 a setting of 33333 gives (13333200
                    // + 50000) / 100000 = 133. The product is formed in long long because it can
                    // exceed an int for very wide lists.
                    long long pixels =
                        (static_cast<long long>(width - 7) * settings[column] + 50000) / 100000;
                    table.setColumnWidthPixels(column, static_cast<int>(pixels));
                }
                showColumnWidths(control);
            } else {
                table.setClientWidth(width);
            }
            control.clientWidth = width;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Takes the position in the template, not the id, so it also reaches controls without an id. Null
// past the end.
QWidget* DialogWidget::controlWidget(size_t index) const {
    return index < controls_.size() ? controls_[index].widget : nullptr;
}

// Controls without an id share kNoControlId, so looking that up would return an arbitrary one; it
// gives null instead. If an id occurs twice, the first in template order is returned.
QWidget* DialogWidget::widgetFor(int id) const {
    if (id == kNoControlId) return nullptr;
    for (const Control& control : controls_) {
        if (control.layout->id == id) return control.widget;
    }
    return nullptr;
}

DialogWidget::Control* DialogWidget::find(int id) {
    if (id == kNoControlId) return nullptr;
    for (Control& control : controls_) {
        if (control.layout->id == id) return &control;
    }
    return nullptr;
}

void DialogWidget::showAll() {
    for (Control& control : controls_) showControl(control);
}

// Brings one control in line with the Dialog. It may run at any time and repeatedly: values are
// mostly compared before they are written, and showing_ keeps the writes from being reported as
// user actions. An id the Dialog has no state for leaves the widget as it is.
void DialogWidget::showControl(Control& control) {
    if (!dialog_) return;
    const ControlTemplate& layout = *control.layout;
    const int id = layout.id;
    if (id == kNoControlId) {
        // Frames, labels and pictures no code addresses show their template's caption.
        ++showing_;
        if (auto* label = qobject_cast<QLabel*>(control.widget);
            label && layout.kind == ControlKind::Static)
            setShownText(control, fromBytes(layout.caption));
        --showing_;
        return;
    }
    const ControlState* state = dialog_->control(id);
    if (!state) return;
    ++showing_;
    control.widget->setEnabled(state->enabled);
    const std::string text = dialog_->text(id);
    switch (layout.kind) {
        case ControlKind::GroupBox:
            static_cast<QGroupBox*>(control.widget)->setTitle(literalMnemonics(fromBytes(text)));
            break;
        case ControlKind::Static:
            if (qobject_cast<QLabel*>(control.widget)) {
                QString shown = fromBytes(text);
                auto decorator = decorators_.find(id);
                // The decorator changes the shown text alone, not the Dialog's. fieldWritten_
                // tells it whether the call comes from a change the Dialog announced or from
                // another redraw.
                if (decorator != decorators_.end()) shown = decorator->second(shown, fieldWritten_);
                setShownText(control, shown);
            }
            break;
        case ControlKind::Picture:
            break;
        case ControlKind::Edit:
            if (auto* line = qobject_cast<QLineEdit*>(control.widget)) {
                QString shown = fromBytes(text);
                // Left alone when equal, so that the caret stays where the user typed.
                if (line->text() != shown) line->setText(shown);
            } else if (auto* panel = qobject_cast<QPlainTextEdit*>(control.widget)) {
                QString shown = panelText(text);
                // setPlainText() resets the caret and the scroll position, so an equal text is
                // left alone.
                if (panel->toPlainText() != shown) panel->setPlainText(shown);
            }
            break;
        case ControlKind::PushButton:
            static_cast<QPushButton*>(control.widget)->setText(literalMnemonics(fromBytes(text)));
            break;
        case ControlKind::CheckBox: {
            auto* box = static_cast<QCheckBox*>(control.widget);
            box->setChecked(state->checked);
            setShownText(control, fromBytes(text));
            break;
        }
        case ControlKind::ListBox:
            showListBox(control);
            break;
        case ControlKind::ListView:
            // These fill in widths and selection only; the rows reach the view through its model.
            showColumnWidths(control);
            showRowSelection(control);
            break;
        case ControlKind::ComboBox:
            showComboBox(control);
            break;
    }
    --showing_;
}

// Adjusts the entries in place instead of clearing the box: surplus ones go from the end,
// differing ones are rewritten, missing ones are appended.
void DialogWidget::showComboBox(Control& control) {
    auto* box = static_cast<QComboBox*>(control.widget);
    const int id = control.layout->id;
    const int count = static_cast<int>(dialog_->itemCount(id));
    ++showing_;
    while (box->count() > count) box->removeItem(box->count() - 1);
    for (int i = 0; i < count; ++i) {
        QString entry = fromBytes(dialog_->itemText(id, static_cast<size_t>(i)));
        if (i >= box->count()) {
            box->addItem(entry);
        } else if (box->itemText(i) != entry) {
            box->setItemText(i, entry);
        }
    }
    // Comes after the entries, because an index needs its entry to exist and because Qt selects
    // the first entry by itself when one is added to an empty box. An index of -1 shows no choice.
    if (box->currentIndex() != dialog_->selectedItem(id))
        box->setCurrentIndex(dialog_->selectedItem(id));
    --showing_;
}

void DialogWidget::showListBox(Control& control) {
    if (!dialog_) return;
    auto* list = static_cast<QListWidget*>(control.widget);
    const int id = control.layout->id;
    ++showing_;
    // Only a differing number of entries is noticed here; a change that keeps the number reaches
    // the screen through listChanged().
    if (list->count() != static_cast<int>(dialog_->itemCount(id))) rewriteListBox(control);
    int selected = dialog_->selectedItem(id);
    if (selected < 0) {
        // The current row being equal to the selected one proves that the row exists, so item() is
        // not null when it is asked. Both are tested because clearSelection() leaves the current
        // row where it was, unselected.
        if (!list->selectedItems().isEmpty()) list->clearSelection();
    } else if (list->currentRow() != selected || !list->item(selected)->isSelected()) {
        list->setCurrentRow(selected, QItemSelectionModel::ClearAndSelect);
    }
    --showing_;
}

// Reuses the entries both sides have and touches only those whose text differs, then deletes from
// the end or appends. Clearing and refilling would lose the selection and the scroll position.
void DialogWidget::rewriteListBox(Control& control) {
    auto* list = static_cast<QListWidget*>(control.widget);
    const int id = control.layout->id;
    const int count = static_cast<int>(dialog_->itemCount(id));
    ++showing_;
    const int keep = std::min(list->count(), count);
    for (int i = 0; i < keep; ++i) {
        QString entry = fromBytes(dialog_->itemText(id, static_cast<size_t>(i)));
        if (list->item(i)->text() != entry) list->item(i)->setText(entry);
    }
    while (list->count() > count) delete list->takeItem(list->count() - 1);
    for (int i = keep; i < count; ++i)
        list->addItem(listEntry(*list, dialog_->itemText(id, static_cast<size_t>(i))));
    --showing_;
}

// The entry has no owner yet; the caller must put it into a list, which then deletes it.
QListWidgetItem* DialogWidget::listEntry(const QListWidget& list, const std::string& text) {
    // One line of the font per entry, as a dialog's list box has it: the toolkit's own
    // padding would take a list's last entries out of sight at small fonts.
    auto* item = new QListWidgetItem(fromBytes(text));
    const QFontMetrics metrics(list.font());
    item->setSizeHint(QSize(metrics.horizontalAdvance(item->text()) + 4, metrics.height()));
    return item;
}

void DialogWidget::listChanged(int id, const TextListChange& change) {
    Control* control = find(id);
    // Other kinds are skipped: a combo box, for one, takes its entries from showComboBox() when
    // its control is shown.
    if (!dialog_ || !control || control->layout->kind != ControlKind::ListBox) return;
    auto* list = static_cast<QListWidget*>(control->widget);
    const int count = static_cast<int>(dialog_->itemCount(id));
    const int index = static_cast<int>(change.index);
    ++showing_;
    // Qt moves the selection and the current entry with the entries; the controlChanged()
    // that follows sets them as the Dialog has them. A change that does not fit what is on
    // screen (none should) writes the whole list instead.
    if (change.kind == TextListChange::Kind::Inserted && index <= list->count() &&
        list->count() + 1 == count) {
        list->insertItem(index, listEntry(*list, dialog_->itemText(id, change.index)));
    } else if (change.kind == TextListChange::Kind::Removed && index < list->count() &&
               list->count() - 1 == count) {
        // takeItem() hands the entry over to the caller, so it has to be deleted here.
        delete list->takeItem(index);
    } else {
        rewriteListBox(*control);
    }
    --showing_;
}

// Replaces the view's selection with the table's. Neighbouring selected rows are joined into one
// range, so rows 2, 3, 4 and 7 become 2 to 4 and 7 to 7, and the view is changed in a single step.
void DialogWidget::showRowSelection(Control& control) {
    auto* view = qobject_cast<QTreeView*>(control.widget);
    if (!view || !control.model || !control.model->table()) return;
    const ListViewTable& table = *control.model->table();
    // The table and the model may differ in their number of rows for a while, so only rows both
    // have are looked at.
    const int rows = std::min(table.rowCount(), control.model->rowCount());
    const int lastColumn = std::max(0, control.model->columnCount() - 1);
    QItemSelection selection;
    int start = -1;
    // Runs one step past the last row; that extra step counts as unselected and closes a range
    // reaching to the end.
    for (int row = 0; row <= rows; ++row) {
        bool selected = row < rows && table.isRowSelected(row);
        if (selected && start < 0) start = row;
        if (!selected && start >= 0) {
            selection.select(control.model->index(start, 0),
                             control.model->index(row - 1, lastColumn));
            start = -1;
        }
    }
    ++showing_;
    view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    --showing_;
}

// Takes widths and sort mark from the table. Sections of equal width are skipped, and showing_
// keeps the resizing from being stored as the user's.
void DialogWidget::showColumnWidths(Control& control) {
    auto* view = qobject_cast<QTreeView*>(control.widget);
    if (!view || !control.model || !control.model->table()) return;
    const ListViewTable& table = *control.model->table();
    QHeaderView* header = view->header();
    ++showing_;
    // The header has no sections before its model has columns, so both counts bound the loop.
    for (int column = 0; column < table.columnCount() && column < header->count(); ++column) {
        if (header->sectionSize(column) != table.columnWidthPixels(column))
            header->resizeSection(column, table.columnWidthPixels(column));
    }
    if (header->isSortIndicatorShown() || header->sectionsClickable()) {
        header->setSortIndicatorShown(true);
        header->setSortIndicator(
            table.sortColumn, table.sortDirection >= 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    --showing_;
}

// Runs a user action on the Dialog and afterwards shows the control as the Dialog now has it, so a
// refused or altered input is corrected on the screen. Actions can nest; the refresh waits for the
// outermost one. Members are read after the action, so it must not delete this widget.
template <typename Action>
void DialogWidget::passIn(Control& control, Action action) {
    ++passing_;
    action();
    --passing_;
    // The action may have ended the Dialog, in which case destroyed() has already cleared dialog_
    // and there is nothing left to show.
    if (!dialog_ || passing_ > 0) return;
    showControl(control);
    // An action on one control can change the selection in another list, so all of them are
    // checked for a postponed update.
    for (Control& other : controls_) {
        if (other.selectionPending) selectionChanged(other);
    }
}

// During an action the update is just marked, and passIn() calls again once passing_ is back at 0.
// That second call clears the mark and redraws, so many row changes in one action cost a single
// redraw.
void DialogWidget::selectionChanged(Control& control) {
    control.selectionPending = passing_ > 0;
    if (!control.selectionPending) showRowSelection(control);
}

// A child dialog's position is held in dialog units and is converted here. A top-level dialog is
// not moved by this widget; its owner is told through the hook, if one is set.
void DialogWidget::showWindow() {
    if (!dialog_) return;
    if (dialog_->layout().styles & kDialogChild) {
        move(units_.toPixelsX(dialog_->x()), units_.toPixelsY(dialog_->y()));
        setVisible(dialog_->visible());
    } else if (onWindowChanged) {
        onWindowChanged();
    }
}

// Replaces an earlier decorator for the same id and applies the new one at once. It has an effect
// on Static controls alone, as showControl() asks for it just there.
void DialogWidget::setTextDecorator(int id, TextDecorator decorator) {
    decorators_[id] = std::move(decorator);
    redraw(id);
}

void DialogWidget::redraw(int id) {
    if (Control* control = find(id)) showControl(*control);
}

// Changes for ids without a widget are ignored. The flag is a member because the decorator is
// called from inside showControl(); it must be lowered again before any other redraw.
void DialogWidget::controlChanged(int id) {
    Control* control = find(id);
    if (!control) return;
    // A text the core wrote, perhaps between ticks (the bound status fields).
    fieldWritten_ = true;
    showControl(*control);
    fieldWritten_ = false;
}

void DialogWidget::destroyed() {
    // The Dialog goes away right after this: nothing of it may be touched from now on.
    release();
    // The widgets stay on the screen with their last contents, greyed and without input.
    setEnabled(false);
}

}  // namespace tessorin
