#include "standins.h"

#include "messages.h"

QString PortableStandIn::notAvailableText()
{
    return QStringLiteral("The portable acquisition instrument is not supported by this version.\n"
                          "Select the DSP card in the configuration to acquire.");
}

qint32 PortableStandIn::SetupAndArm()
{
    showMessage(notAvailableText(), MessageService::Icon::Exclamation, MessageService::Buttons::Ok);
    return -1;
}
