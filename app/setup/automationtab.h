#pragma once
// What the configuration dialog calls of its Automation tab: the fill at load and the
// rebuild of the digital-output grid after a channel-type change. The default does
// nothing; the tab's own part implements it over the dialog's working copies.
class AutomationTabIface
{
  public:
    virtual ~AutomationTabIface() = default;
    virtual void FillAutomationTab() {}
    virtual void InitDoGrid() {}
};
