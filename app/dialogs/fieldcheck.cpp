/*
 * Turns edit text into checked values and names the field in a refusal. WholeNumber parses plain
 * digits, and the Check functions wrap it or a blank test with an error box. FieldCaption finds a
 * field's label through its buddy and strips the accelerator marks from its text.
 */
#include "dialogs/fieldcheck.h"

#include "dialogs/msgbox.h"
#include "text/strings.h"
#include "text/translation.h"

#include <QLabel>
#include <QLineEdit>

#include <limits>

std::optional<int> WholeNumber(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // The value is checked after each digit in 64 bits, so "2147483648" is refused as soon as
        // it passes the int maximum and can never wrap.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return static_cast<int>(value);
}

QString FieldCaption(const QLabel* label) {
    QString caption;
    const QString text = label->text();
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "&&" shows one "&"; a single one only marks the accelerator.
        if (text[i] == QLatin1Char('&') && ++i >= text.size())
            break;
        caption += text[i];
    }
    return caption;
}

QString FieldCaption(const QLineEdit* edit) {
    // The first label anywhere in the edit's window whose buddy is this edit names it.
    for (const QLabel* label : edit->window()->findChildren<QLabel*>())
        if (label->buddy() == edit)
            return FieldCaption(label);
    return edit->objectName();
}

bool CheckWholeNumber(QWidget* owner, const QLineEdit* edit, const QString& caption, int min, int max) {
    const std::optional<int> value = WholeNumber(edit->text());
    if (value && *value >= min && *value <= max)
        return true;
    ErrorOK(owner, FormatText(TranslateText(STR_VALUE_RANGE), caption, min, max));
    return false;
}

bool CheckNotEmpty(QWidget* owner, const QLineEdit* edit, const QString& caption) {
    // Blanks alone are no value either; the database would refuse them with its own text.
    if (!edit->text().trimmed().isEmpty())
        return true;
    ErrorOK(owner, FormatText(TranslateText(STR_VALUE_REQUIRED), caption));
    return false;
}
