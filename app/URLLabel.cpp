#include "app/URLLabel.h"
