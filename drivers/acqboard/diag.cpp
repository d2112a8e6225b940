// fenrow2k: the built-in tests.
#include "fenrow2k.h"

namespace fenrow2k {

// Not served yet.
void diagDispatch(OpenContext *, Request *, IoctlParams &p)
{
    p.setErrorCode(128);
}

} // namespace fenrow2k
