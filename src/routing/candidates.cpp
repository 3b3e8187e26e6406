#include "routing/candidates.h"
