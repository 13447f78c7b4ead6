// placeholder until the count record lands
#include "model/count_record.h"
void find_covmat(const IMatrix&, int, int, int, Count*) {}
void moveToLeft(Count*, const IMatrix&, int, int, int) {}
void convert_covmat1(const Count*, FMatrix&, int, long) {}
