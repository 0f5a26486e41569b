#pragma once
#include "io/encode/sink.h"
