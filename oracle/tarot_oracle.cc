#include "oracle/tarot_oracle.h"
