/* tarvek: drive a USB-attached I2C adapter and the EEPROM on its bus.
 *
 * Every call takes the adapter number first (only 0 exists) and returns true when it was
 * done; false means it was refused or failed, and then nothing it hands back is touched.
 * UsbInit chooses the adapter from the environment variable TARVEK_ADAPTER.
 * The calls may be made from several threads: each runs whole under one lock.
 * With TARVEK_JOURNAL=<file> set, every transaction on the bus is appended to that file, a
 * line each, in i2ctransfer's syntax. */
#ifndef TARVEK_H
#define TARVEK_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the adapter (closing one already open); false when none could be opened. The EEPROM's
 * slave address set by UsbEEpSetAddr is kept: calling UsbInit again after an unplug needs no
 * second UsbEEpSetAddr. */
bool UsbInit(int32_t adapter);
/* Sets the EEPROM's slave address, 0x00 to 0x7F; false when not opened or out of range. */
bool UsbEEpSetAddr(int32_t adapter, int32_t busAddress);
/* Reads the EEPROM byte at address 0 to 8191 into *value; false when the EEPROM did not answer. */
bool UsbEEpReadByte(int32_t adapter, int32_t address, uint8_t *value);
/* Writes value 0 to 255 at address 0 to 8191 and waits out the write cycle (at most 20 ms). */
bool UsbEEpWriteByte(int32_t adapter, int32_t address, int32_t value);
/* Sets the bus clock, speedCode 0 = 100 kHz, 1 = 400 kHz; false when the adapter cannot. */
bool UsbI2CSetSpeed(int32_t adapter, int32_t speedCode);
/* Reads one byte from slave 0x00 to 0x7F into *value; false when the slave did not answer. */
bool UsbI2CReadByte(int32_t adapter, int32_t slave, uint8_t *value);
/* Reads count bytes, 1 to 32768, from slave 0x00 to 0x7F into buffer, in one message;
 * refused, nothing sent, beyond what the adapter carries (UsbI2CGetLimits). */
bool UsbI2CReadBytes(int32_t adapter, int32_t slave, int32_t count, uint8_t *buffer);
/* Writes count bytes, 1 to 32768, from buffer to slave 0x00 to 0x7F, in one message;
 * refused, nothing sent, beyond what the adapter carries (UsbI2CGetLimits). */
bool UsbI2CWriteBytes(int32_t adapter, uint8_t slave, int32_t count, const uint8_t *buffer);
/* One message of UsbI2CTransfer: `length` bytes to or from `slave` (0x00 to 0x7F); `read`
 * non-zero for a read into `buffer`, zero for a write from it. */
typedef struct {
    uint8_t slave;
    uint8_t read;
    int32_t length; /* a write 0 to 32768 bytes, a read 1 to 32768 */
    uint8_t *buffer; /* may be null for a write of no bytes */
} UsbI2CMessage;

/* Carries `count` messages, 1 to 42, joined by repeated starts as one transaction, in the
 * shapes and lengths the adapter carries whole (UsbI2CGetLimits), never split; false when
 * refused or failed, and then no read buffer is touched. */
bool UsbI2CTransfer(int32_t adapter, const UsbI2CMessage *messages, int32_t count);
/* What the open adapter carries in one transaction (since TARVEK_2). A call beyond it is
 * refused before anything is sent, with a cause that names the limit ("the CP2112 carries at
 * most 61 bytes in one write"). Fields may be added at the end: set `size` before the call. */
typedef struct {
    uint32_t size;          /* set to sizeof(UsbI2CLimits); the library fills at most that
                               many bytes and sets it to how many it filled */
    int32_t longest_write;  /* bytes in a write that is the transfer's only message */
    int32_t longest_read;   /* bytes in a read that is the transfer's only message */
    int32_t most_messages;  /* messages joined in one UsbI2CTransfer */
    uint8_t only_write_then_read; /* non-zero: two messages only as a write then a read from
                                     one slave, of at most pair_write and pair_read bytes */
    uint8_t quick_write;    /* non-zero: a write of no data (an address alone) is carried */
    int32_t pair_write;     /* the write before a read, at most */
    int32_t pair_read;      /* the read after a write, at most */
    char chip[24];          /* the bridge named in the causes ("CP2112"), "" for an adapter
                               whose only limit is its longest message */
} UsbI2CLimits;

/* Fills *limits for the open adapter; false when it is not open or size is too small. */
bool UsbI2CGetLimits(int32_t adapter, UsbI2CLimits *limits);
/* Why the calling thread's last call failed, in plain words ("no acknowledge from 0x23"), or ""
 * when it succeeded; UsbLastFailure tells what kind of failure it was. The text belongs to the
 * library and is never freed while it is loaded: any
 * thread may read it, after the calling thread has called again or ended. (Only a program that
 * has made 65536 different texts gets later new ones valid just until the thread's next call.) */
const char *UsbLastError(int32_t adapter);

/* What the calling thread's last call came to, as UsbLastFailure gives it (since TARVEK_2). */
typedef enum {
    TARVEK_DONE = 0,    /* it succeeded */
    TARVEK_REFUSED = 1, /* refused before anything was sent: an argument out of range, a
                           transfer beyond what the adapter carries, no adapter open */
    TARVEK_NO_ACKNOWLEDGE = 2, /* a slave did not acknowledge its address (or, where the
                                  adapter cannot tell the two apart, a byte): no chip there */
    TARVEK_DATA_NO_ACKNOWLEDGE = 3, /* the slave acknowledged its address, then refused a
                                       byte written to it */
    TARVEK_GONE = 4,  /* the adapter was unplugged; every call fails so until UsbInit opens
                         one again */
    TARVEK_FAILED = 5 /* any other failure: the adapter, USB, the bus, an EEPROM that did not
                         finish its write in time, UsbInit finding no adapter */
} TarvekFailure;

/* The TarvekFailure of the calling thread's last call, as UsbLastError words it: a program
 * tells a missing chip from other failures by TARVEK_NO_ACKNOWLEDGE, not by the text. */
int UsbLastFailure(int32_t adapter);

#ifdef __cplusplus
}
#endif

#endif
