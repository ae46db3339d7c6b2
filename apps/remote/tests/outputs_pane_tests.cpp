#include "routing_test_support.h"
