#include "admin/vu/vuMeter.h"

vuImagePair* gVUImages = nullptr;

void computeLevels(int, int, const int16_t*, uint64_t, int& left, int& right)
{
    left = 0;
    right = 0;
}

void vuPublishLevels(int, int) {}

void vuSetImageLevels(vuImagePair&, int, int) {}
