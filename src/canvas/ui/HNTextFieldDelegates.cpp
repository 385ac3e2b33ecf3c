/*
 * Steps the number in a watched line edit when an up or down arrow key reaches the event filter.
 * The filter hands the key to step(), which reads the text, computes the new value, writes it back
 * in the field's style and then tells the listeners and the binding.
 */
#include "canvas/ui/HNTextFieldDelegates.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace tessora {

HNTextFieldDelegate::HNTextFieldDelegate(NumericFieldKind kind, QObject* parent)
    : QObject(parent), kind_(kind) {}

void HNTextFieldDelegate::attach(QLineEdit* field, Binding binding) {
    attach(field, defaultFormat(), std::move(binding));
}

void HNTextFieldDelegate::attach(QLineEdit* field, NumericFieldStyle style, Binding binding) {
    if (!field) return;
    // Filter and connection are set up once per field; attaching a field again replaces only its
    // style and binding.
    if (!fields_.contains(field)) {
        field->installEventFilter(this);
        // The pointer serves only as a hash key here: by the time destroyed is emitted the line
        // edit part of the object is gone.
        connect(field, &QObject::destroyed, this, [this, field] { fields_.remove(field); });
    }
    fields_.insert(field, Field{style, std::move(binding)});
}

void HNTextFieldDelegate::step(QLineEdit* field, bool up) {
    const auto it = fields_.constFind(field);
    if (it == fields_.constEnd()) return;
    const Field& options = it.value();
    const double value =
        numericFieldStep(kind_, parseNumericFieldText(field->text(), options.style), up);
    field->setText(formatNumericFieldValue(value, options.style));
    const Binding binding = options.binding; // the handlers below may re-attach the field
    Q_EMIT field->editingFinished();
    Q_EMIT stepped(field, value);
    if (binding) binding(value);
}

bool HNTextFieldDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (!field || !fields_.contains(field)) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Arrows on the numeric keypad carry this flag, which must not count as a held modifier.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier || (key->key() != Qt::Key_Up && key->key() != Qt::Key_Down))
        return false;
    step(field, key->key() == Qt::Key_Up);
    return true;
}

} // namespace tessora
