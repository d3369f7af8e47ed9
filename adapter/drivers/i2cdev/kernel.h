// The narrow seam through which the i2c-dev driver reaches the kernel: the plain system
// calls and /sys in the library, a fake kernel in the tests. Paths under the sysfs root are
// read and written as plain files.
#pragma once

#include <string>

#include "driver.h"

namespace tarvek {

extern const Driver i2cdev_driver;

struct Kernel {
    int (*open)(const char *path, int flags);
    int (*ioctl)(int fd, unsigned long request, void *argument);
    int (*close)(int fd);
    // 0 when a device node exists, as access(2) with F_OK.
    int (*exists)(const char *path);
    std::string sysfs;
};

extern const Kernel systemKernel;
extern const Kernel *kernel;

} // namespace tarvek
