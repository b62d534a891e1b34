// The page's templates: made with the page, offered in the menus of Output and UserChat.
#include "app/Main.h"

#include "templates/TemplateMenu.h"
#include "widgets/TMemoMenu.h"

#include <QMenu>

void TForm1::setUpTemplates()
{
    auto *templates = new TTemplateMenu(m_link, this);
    m_memoMenu->addHook([this, templates](QPlainTextEdit *memo, QMenu *menu) {
        if (memo == Output || memo == UserChat)
            templates->addTo(menu, memo);
    });
}
