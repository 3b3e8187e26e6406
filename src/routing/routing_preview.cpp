#include "routing/routing_preview.h"
