/*
 * Puts the refusal in one place with one wording, and stays silent while the generation noted with
 * the copy still matches.
 */
#include "projectcopy.h"

#include "messages.h"

QString ProjectCopyGuard::changedText()
{
    return QStringLiteral("The project was changed while this window was open.\nNothing was stored.");
}

bool ProjectCopyGuard::refuseWhenChanged() const
{
    if (!projectChanged())
        return false;
    showMessage(changedText(), MessageService::Icon::Exclamation, MessageService::Buttons::Ok);
    return true;
}
