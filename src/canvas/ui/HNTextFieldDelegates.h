#pragma once

#include "canvas/NumericFieldStep.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

class QLineEdit;

namespace tessora {

// Lets the up and down arrow keys step the number in a line edit. A step sets the
// field's text, sends the field's action (its editingFinished signal, and stepped()),
// and writes the new value straight into the setting the field shows, so that every
// control bound to that setting follows at once. Other keys keep their usual effect.
class HNTextFieldDelegate : public QObject {
    Q_OBJECT
public:
    using Binding = std::function<void(double)>;

    HNTextFieldDelegate(NumericFieldKind kind, QObject* parent = nullptr);

    NumericFieldKind kind() const { return kind_; }
    // How the text is read when a field has no style of its own.
    NumericFieldStyle defaultFormat() const { return defaultStyleOf(kind_); }

    // Watches the field's keys. `binding` receives each new value (the setting the field
    // shows); `style` overrides the default format for this field.
    void attach(QLineEdit* field, Binding binding = {});
    void attach(QLineEdit* field, NumericFieldStyle style, Binding binding = {});

    // One arrow-key step on the field, as the keys do it.
    void step(QLineEdit* field, bool up);

Q_SIGNALS:
    void stepped(QLineEdit* field, double value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Field {
        NumericFieldStyle style;
        Binding binding;
    };
    NumericFieldKind kind_;
    QHash<QLineEdit*, Field> fields_;
};

class HNTextFieldIntegerDelegate : public HNTextFieldDelegate {
    Q_OBJECT
public:
    explicit HNTextFieldIntegerDelegate(QObject* parent = nullptr)
        : HNTextFieldDelegate(NumericFieldKind::Integer, parent) {}
};

class HNTextFieldFloatDelegate : public HNTextFieldDelegate {
    Q_OBJECT
public:
    explicit HNTextFieldFloatDelegate(QObject* parent = nullptr)
        : HNTextFieldDelegate(NumericFieldKind::Float, parent) {}
};

class HNTextFieldPercentDelegate : public HNTextFieldDelegate {
    Q_OBJECT
public:
    explicit HNTextFieldPercentDelegate(QObject* parent = nullptr)
        : HNTextFieldDelegate(NumericFieldKind::Percent, parent) {}
};

class HNTextFieldFloatUnlimitedDelegate : public HNTextFieldDelegate {
    Q_OBJECT
public:
    explicit HNTextFieldFloatUnlimitedDelegate(QObject* parent = nullptr)
        : HNTextFieldDelegate(NumericFieldKind::FloatUnlimited, parent) {}
};

} // namespace tessora
