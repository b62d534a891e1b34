/*
 * Gives Qt its own accessible interfaces for chosen widgets: some list only the children that are
 * not hidden, and some tab bars list one object per tab. The two public functions install a
 * factory on first use and add a name to a set. Qt calls that factory when it first needs an
 * interface for an object, and the factory looks the object up in the sets. Qt keeps the interface
 * it gets, so a name must be added before its widget is first asked about. The sets have no lock
 * and belong to the GUI thread.
 */
#include "widgets/AccessibleTree.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTabBar>

namespace {

QSet<QString> &shownOnlyClasses()
{
    static QSet<QString> names;
    return names;
}

QSet<QString> &tabBarNames()
{
    static QSet<QString> names;
    return names;
}

// Tests isHidden() and not isVisible(), so a child stays listed while only an ancestor is hidden.
// Child windows such as dialogs are left out.
QList<QWidget *> shownChildren(const QWidget *parent)
{
    QList<QWidget *> shown;
    for (QObject *o : parent->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (w && !w->isWindow() && !w->isHidden())
            shown << w;
    }
    return shown;
}

class ShownChildrenAccessible : public QAccessibleWidget
{
public:
    explicit ShownChildrenAccessible(QWidget *w)
        : QAccessibleWidget(w, w->isWindow() ? QAccessible::Window : QAccessible::Client)
    {
    }
    // Count, child and index each build the list anew, so they agree as long as no child is shown
    // or hidden in between. With A, hidden B and C, the count is 2 and C has index 1.
    int childCount() const override { return int(shownChildren(widget()).size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> shown = shownChildren(widget());
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // An object that is no widget casts to null, which the list never holds, so it gives -1.
        return child ? int(shownChildren(widget()).indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
    }
};

// One tab of a bar: it has no widget of its own, so it is told apart by its index.
class TabAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    TabAccessible(QTabBar *bar, int index) : m_bar(bar), m_index(index) {}

    // A client may hold on to a tab after the bar is gone or has fewer tabs: with 3 tabs left,
    // index 3 is no longer valid.
    bool isValid() const override { return m_bar && m_index < m_bar->count(); }
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_bar.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    void setText(QAccessible::Text, const QString &) override {}

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name) {
            const QString name = m_bar->accessibleTabName(m_index);
            return name.isEmpty() ? m_bar->tabText(m_index) : name;
        }
        if (t == QAccessible::Description)
            return m_bar->tabToolTip(m_index);
        return {};
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // tabRect() is in the bar's coordinates, while accessibility clients expect screen
        // coordinates.
        const QRect r = m_bar->tabRect(m_index);
        return QRect(m_bar->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        const bool current = m_bar->currentIndex() == m_index;
        s.invisible = !m_bar->isVisible();
        s.disabled = !m_bar->isTabEnabled(m_index);
        s.selectable = true;
        s.selected = current;
        s.focusable = m_bar->focusPolicy() != Qt::NoFocus;
        s.focused = current && m_bar->hasFocus();
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The caller gets a void pointer and takes it for the action interface. That second base
        // lies at another address than the object's start, so the cast must come before the
        // conversion to void.
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && isValid())
            m_bar->setCurrentIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<QTabBar> m_bar;
    // A position, not an identity: when tabs move, the same object describes whichever tab now
    // stands there.
    int m_index;
};

// Creates tab objects on demand and keeps them by index, so that repeated queries get the same
// object. Qt's registry holds them under their ids, and the destructor must remove them there.
class TabBarAccessible : public QAccessibleWidget
{
public:
    explicit TabBarAccessible(QTabBar *bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~TabBarAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(m_tabs))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return bar()->count(); }
    QAccessibleInterface *child(int index) const override
    {
        // Checked before the cache, because entries outlive their tabs: when 3 tabs shrink to 2,
        // entry 2 stays but is not handed out, and it serves again once a third tab returns.
        if (index < 0 || index >= bar()->count())
            return nullptr;
        if (const auto it = m_tabs.constFind(index); it != m_tabs.cend())
            return QAccessible::accessibleInterface(*it);
        auto *tab = new TabAccessible(bar(), index);
        m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Tabs have no QObject to compare, so the interface pointers themselves are matched.
        for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key() < bar()->count() ? it.key() : -1;
        return -1;
    }

private:
    QTabBar *bar() const { return static_cast<QTabBar *>(widget()); }
    mutable QHash<int, QAccessible::Id> m_tabs;
};

// Qt calls this with the object's class name and then with those of its base classes until an
// interface comes back; null lets it go on. A subclass of QTabBar is therefore matched too, at its
// base's turn.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    auto *w = qobject_cast<QWidget *>(object);
    if (!w)
        return nullptr;
    if (className == QLatin1String("QTabBar") && tabBarNames().contains(w->objectName()))
        return new TabBarAccessible(static_cast<QTabBar *>(w));
    // The second test limits this to the exact class: a subclass also arrives here under its
    // base's name, but its own class name differs.
    if (shownOnlyClasses().contains(className) && className == QLatin1String(w->metaObject()->className()))
        return new ShownChildrenAccessible(w);
    return nullptr;
}

void installOnce()
{
    // installFactory() returns nothing, so the comma supplies a value for the static, whose
    // initialiser runs only once.
    static const bool installed = (QAccessible::installFactory(factory), true);
    Q_UNUSED(installed);
}

} // namespace

namespace accessibletree {

void listOnlyShownChildren(const QString &className)
{
    installOnce();
    shownOnlyClasses().insert(className);
}

// The object name is read when the interface is made, so the bar must carry it by then.
void describeTabsOf(const QString &objectName)
{
    installOnce();
    tabBarNames().insert(objectName);
}

} // namespace accessibletree
