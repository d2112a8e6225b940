#include "standins.h"

#include "messages.h"
