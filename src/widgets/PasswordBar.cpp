/*
 * Two frames laid over the top of a given area: one takes a typed password, the other holds an
 * accepted one until the operator decides about storing it. Both report by signal only and neither
 * hides nor deletes itself, which is left to whoever receives the signal. Each takes the password
 * out of its own field or member before it emits. In the password bar m_done ensures that at most
 * one of sent and cancelled ever goes out.
 */
#include "widgets/PasswordBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

TPasswordBar::TPasswordBar(const QString &where, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("PasswordBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // One arg() call fills both places, as it replaces every occurrence of the lowest-numbered
    // marker.
    const QString title = QStringLiteral("Passwort für %1 / Password for %1").arg(where);
    setAccessibleName(title);
    // The server's name on a line of its own, so that a long one never squeezes the field.
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 2, 4, 3);
    rows->setSpacing(2);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    m_label = new QLabel(title, this);
    m_label->setObjectName(QStringLiteral("PasswordBarLabel"));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("PasswordField"));
    m_field->setEchoMode(QLineEdit::Password);   // from the first key on
    m_field->setAccessibleName(title);
    m_field->setMaxLength(32767);
    m_field->setContextMenuPolicy(Qt::NoContextMenu);   // nothing typed here is copied out
    m_label->setBuddy(m_field);
    m_send = new QPushButton(QStringLiteral("Senden / Send"), this);
    m_send->setObjectName(QStringLiteral("PasswordSend"));
    m_send->setAccessibleName(m_send->text());
    m_cancel = new QPushButton(QStringLiteral("Abbrechen / Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("PasswordCancel"));
    m_cancel->setAccessibleName(m_cancel->text());
    rows->addWidget(m_label);
    rows->addLayout(row);
    row->addWidget(m_field, 1);
    row->addWidget(m_send);
    row->addWidget(m_cancel);
    connect(m_field, &QLineEdit::returnPressed, this, &TPasswordBar::send);
    connect(m_send, &QPushButton::clicked, this, &TPasswordBar::send);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // After an answer has gone out, a late click or Escape must not report a cancellation as
        // well.
        if (m_done)
            return;
        m_done = true;
        m_field->clear();
        emit cancelled();
    });
}

TPasswordBar::~TPasswordBar()
{
    // Child widgets are deleted only after this body, in the base destructors, so the field still
    // exists here.
    m_field->clear();
}

// `below` must be in the parent's coordinates, as setGeometry() is. The bar never reaches past the
// area: a hint of 60 over a height of 40 gives 40. Nothing here follows a resize, so the owner
// calls this again when the area changes.
void TPasswordBar::placeOver(const QRect &below)
{
    const int height = std::min(sizeHint().height(), below.height());
    setGeometry(below.x(), below.y(), below.width(), height);
    raise();
}

// Reached by Enter and by the button. The flag is set and the field emptied before the signal, so
// a slot that leads back here finds the bar done. An empty text is sent like any other.
void TPasswordBar::send()
{
    if (m_done)
        return;
    m_done = true;
    const QString text = m_field->text();
    m_field->clear();
    emit sent(text);
}

void TPasswordBar::keyPressEvent(QKeyEvent *event)
{
    // The field leaves Escape unhandled, so it arrives here from the child. Going through the
    // button's click keeps a single path for cancelling, with its m_done check.
    if (event->key() == Qt::Key_Escape) {
        m_cancel->click();
        return;
    }
    QFrame::keyPressEvent(event);
}

TStoreOffer::TStoreOffer(const QString &where, const QString &password, QWidget *parent)
    : QFrame(parent), m_password(password)
{
    setObjectName(QStringLiteral("StoreOffer"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // The frame itself takes no focus, and its buttons take it by Tab only, so the offer can
    // appear while the operator is typing.
    setFocusPolicy(Qt::NoFocus);
    const QString text = QStringLiteral("Angenommenes Passwort für %1 speichern? / Store the accepted password for %1?").arg(where);
    setAccessibleName(text);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 3);
    row->setSpacing(4);
    auto *label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("StoreOfferLabel"));
    label->setWordWrap(true);
    m_store = new QPushButton(QStringLiteral("Speichern / Store"), this);
    m_store->setObjectName(QStringLiteral("StoreOfferStore"));
    m_store->setAccessibleName(m_store->text());
    m_store->setFocusPolicy(Qt::TabFocus);   // a click never moves the keyboard away from the console line
    m_dismiss = new QPushButton(QStringLiteral("Nicht speichern / Don't store"), this);
    m_dismiss->setObjectName(QStringLiteral("StoreOfferDismiss"));
    m_dismiss->setAccessibleName(m_dismiss->text());
    m_dismiss->setFocusPolicy(Qt::TabFocus);
    row->addWidget(label, 1);
    row->addWidget(m_store);
    row->addWidget(m_dismiss);
    connect(m_store, &QPushButton::clicked, this, [this] {
        // Empties the member before emitting, so the offer no longer holds the password while the
        // slots run.
        const QString password = std::exchange(m_password, QString());
        emit store(password);
    });
    connect(m_dismiss, &QPushButton::clicked, this, [this] {
        // fill() keeps the length, so clear() must follow to leave the member empty.
        m_password.fill(u'\0');
        m_password.clear();
        emit dismissed();
    });
}

TStoreOffer::~TStoreOffer()
{
    // Matters when the offer goes unanswered; after either button the string is already empty and
    // this does nothing.
    m_password.fill(u'\0');
}

// Follows the same rules as the password bar: parent coordinates, cut to the area's height, and
// called again by the owner after a resize.
void TStoreOffer::placeOver(const QRect &below)
{
    const int height = std::min(sizeHint().height(), below.height());
    setGeometry(below.x(), below.y(), below.width(), height);
    raise();
}
