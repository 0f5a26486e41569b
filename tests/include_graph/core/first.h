#pragma once
#include "core/second.h"
