#include "app/Module.h"
