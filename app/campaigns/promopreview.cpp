/*
 * Shows a promotion preview as two layers. The preview widget paints a white frame with the
 * picture fitted inside it. A child text layer of the same size paints the message over it, using
 * the preview's font, colour and alignment. Each setter repaints only the layer that its value
 * affects.
 */
#include "campaigns/promopreview.h"

#include "dialogs/stddialogs.h"

#include <QPainter>

class TPromoPreviewText : public QWidget {
public:
    // The layer ignores the mouse, so clicks reach the preview under it, and it paints no
    // background, so the picture shows through.
    explicit TPromoPreviewText(TPromoPreview* owner) : QWidget(owner), owner_(owner) {
        setObjectName(QStringLiteral("laTextOverImage"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(PreviewQFont(owner_->Font()));
        p.setPen(TColorToQColor(owner_->Font().Color));
        QString text = owner_->Text();
        // drawText breaks lines only at LF, so the CR LF pairs the text is stored with are made
        // single breaks first.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        p.drawText(rect(), static_cast<int>(owner_->TextAlignment()) | Qt::TextWordWrap, text);
    }

private:
    TPromoPreview* owner_;
};

TPromoPreview::TPromoPreview(QWidget* parent) : QWidget(parent), label_(new TPromoPreviewText(this)) {
    setObjectName(QStringLiteral("imLogo"));
    setFixedSize(FrameWidth, FrameHeight);
    // The preview has a fixed size, so the layer keeps this frame-sized geometry for good.
    label_->setGeometry(rect());
}

QWidget* TPromoPreview::laTextOverImage() const {
    return label_;
}

void TPromoPreview::SetPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void TPromoPreview::SetText(const QString& text) {
    text_ = text;
    label_->update();
}

void TPromoPreview::SetFont(const TPromoFont& font) {
    font_ = font;
    label_->update();
}

void TPromoPreview::SetHAlign(int a) {
    halign_ = a;
    label_->update();
}

void TPromoPreview::SetVAlign(int a) {
    valign_ = a;
    label_->update();
}

Qt::Alignment TPromoPreview::TextAlignment() const {
    // Any value other than 0 or 1 falls to right or bottom, so 5 aligns like 2.
    const Qt::Alignment h = halign_ == 0 ? Qt::AlignLeft : halign_ == 1 ? Qt::AlignHCenter : Qt::AlignRight;
    const Qt::Alignment v = valign_ == 0 ? Qt::AlignTop : valign_ == 1 ? Qt::AlignVCenter : Qt::AlignBottom;
    return h | v;
}

QRect TPromoPreview::PictureRect() const {
    if (picture_.isNull())
        return QRect();
    // For example, a 240 x 150 picture scales to 120 x 75 and is placed at (0, 37). The integer
    // halving drops the odd pixel.
    const QSize fitted = picture_.size().scaled(FrameWidth, FrameHeight, Qt::KeepAspectRatio);
    return QRect((FrameWidth - fitted.width()) / 2, (FrameHeight - fitted.height()) / 2, fitted.width(),
                 fitted.height());
}

void TPromoPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The white fill shows in the bands that the fitted picture leaves empty.
    p.fillRect(rect(), Qt::white);
    if (!picture_.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(PictureRect(), picture_);
    }
}
