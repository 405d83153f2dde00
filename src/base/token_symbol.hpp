// TokenSymbol and TokenSymbolPair live with the other validated names.
#pragma once

#include "base/identifier.hpp"
