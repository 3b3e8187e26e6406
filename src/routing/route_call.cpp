#include "routing/route_call.h"
