// The page's templates: made with the page, offered in the menus of Output and UserChat. They learn
// what is marked through the page's link, from the memo whose menu is open.
#include "app/Main.h"

#include "common/PageLink.h"
#include "templates/TemplateMenu.h"
#include "widgets/TMemoMenu.h"

#include <QMenu>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <memory>

void TForm1::setUpTemplates()
{
    auto *templates = new TTemplateMenu(m_link, this);
    auto menuMemo = std::make_shared<QPointer<QPlainTextEdit>>();
    m_link->setSelectionSource([menuMemo] {
        const QPlainTextEdit *memo = menuMemo->data();
        if (!memo)
            return PageLink::Selection{};
        const QTextCursor cursor = memo->textCursor();
        // The document's line, not the row the memo wraps it into.
        return PageLink::Selection{cursor.selectedText(), memo->document()->findBlock(cursor.selectionStart()).text()};
    });
    m_memoMenu->addHook([this, templates, menuMemo](QPlainTextEdit *memo, QMenu *menu) {
        if (memo != Output && memo != UserChat)
            return;
        *menuMemo = memo;
        templates->addTo(menu);
    });
}
