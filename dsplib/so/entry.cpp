// Loading libgorlan.so maps the shared block; unloading unmaps it. The card is
// not closed at unload.
#include "thistshm.h"

namespace
{

__attribute__((constructor)) void gorlanLoaded()
{
    gorlan::thistAttach();
}
__attribute__((destructor)) void gorlanUnloaded()
{
    gorlan::thistDetach();
}

} // namespace
