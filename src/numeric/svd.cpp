// placeholder until the decomposition lands
#include "numeric/svd.h"
int svdcmp(FMatrix&, int, int, float*, FMatrix&) { return 0; }
