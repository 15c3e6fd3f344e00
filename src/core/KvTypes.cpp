#include "core/KvTypes.h"
