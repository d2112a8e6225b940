// Universal-file-format writer exports over the library-wide slots.
#include "exportguard.h"
#include "gorlan.h"
#include "gorlan_math.h"

using namespace gorlan;

extern "C" {

int32_t OpenNewFile(char *name, int32_t slot)
{
    return guarded<int32_t>("OpenNewFile", -1, [&] { return uffSlots().openNewFile(name, slot); });
}
int32_t OpenFileToAppend(char *name, int32_t slot)
{
    return guarded<int32_t>("OpenFileToAppend", -1, [&] { return uffSlots().openFileToAppend(name, slot); });
}
int32_t IsTheFileOpen(int32_t slot)
{
    return guarded<int32_t>("IsTheFileOpen", 0, [&] { return uffSlots().isTheFileOpen(slot); });
}
int32_t CloseFile(int32_t slot)
{
    return guarded<int32_t>("CloseFile", slot, [&] { return uffSlots().closeFile(slot); });
}
int32_t OpenDataSet(int32_t slot)
{
    return guarded<int32_t>("OpenDataSet", -1, [&] { return uffSlots().openDataSet(slot); });
}
int32_t CloseDataSet(int32_t slot)
{
    return guarded<int32_t>("CloseDataSet", -1, [&] { return uffSlots().closeDataSet(slot); });
}
int32_t WriteRecord1To5(char *r1, char *r2, char *r3, char *r4, char *r5, int32_t slot)
{
    return guarded<int32_t>("WriteRecord1To5", -1,
                            [&] { return uffSlots().writeRecord1To5(r1, r2, r3, r4, r5, slot); });
}
int32_t WriteRecord6(int32_t *fields, char *responseEntity, char *referenceEntity, int32_t slot)
{
    return guarded<int32_t>("WriteRecord6", -1, [&] {
        return uffSlots().writeRecord6(fields, responseEntity, referenceEntity, slot);
    });
}
int32_t WriteRecord7(int32_t *fields, float *abscissa, int32_t slot)
{
    return guarded<int32_t>("WriteRecord7", -1,
                            [&] { return uffSlots().writeRecord7(fields, abscissa, slot); });
}
int32_t WriteRecord8To11(int32_t *fields, char *label, char *units, int32_t slot)
{
    return guarded<int32_t>("WriteRecord8To11", -1,
                            [&] { return uffSlots().writeRecord8To11(fields, label, units, slot); });
}
int32_t WriteRecord12(int32_t form, int32_t count, float *data, int32_t slot)
{
    return guarded<int32_t>("WriteRecord12", -1,
                            [&] { return uffSlots().writeRecord12(form, count, data, slot); });
}

} // extern "C"
