// Universal-file-format writer exports. Until their operations are built they keep their final
// signatures and report on the console.
#include "exportguard.h"
#include "gorlan.h"

using namespace gorlan;

extern "C" {

// Name and slot are both ignored, so no file is opened and no slot changes state; the result is
// whatever notYet returns.
int32_t OpenNewFile(char *, int32_t)
{
    return notYet("OpenNewFile");
}
int32_t OpenFileToAppend(char *, int32_t)
{
    return notYet("OpenFileToAppend");
}
// The answer does not depend on the slot, so it says nothing about whether a file is open.
int32_t IsTheFileOpen(int32_t)
{
    return notYet("IsTheFileOpen");
}
int32_t CloseFile(int32_t)
{
    return notYet("CloseFile");
}
int32_t OpenDataSet(int32_t)
{
    return notYet("OpenDataSet");
}
int32_t CloseDataSet(int32_t)
{
    return notYet("CloseDataSet");
}
int32_t WriteRecord1To5(char *, char *, char *, char *, char *, int32_t)
{
    return notYet("WriteRecord1To5");
}
int32_t WriteRecord6(int32_t *, char *, char *, int32_t)
{
    return notYet("WriteRecord6");
}
int32_t WriteRecord7(int32_t *, float *, int32_t)
{
    return notYet("WriteRecord7");
}
int32_t WriteRecord8To11(int32_t *, char *, char *, int32_t)
{
    return notYet("WriteRecord8To11");
}
// Form and count are not examined and the data pointer is not followed, so the argument values
// make no difference.
int32_t WriteRecord12(int32_t, int32_t, float *, int32_t)
{
    return notYet("WriteRecord12");
}

} // extern "C"
