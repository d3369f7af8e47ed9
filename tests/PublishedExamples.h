// The examples the Intel HEX and S-record formats' descriptions publish, as published (the
// S-record one with CR LF line ends): four data records from 0x0100, and "Hello world." behind
// code from 0x0000.
#pragma once

namespace examples {

inline constexpr char kIntelHex[] = ":10010000214601360121470136007EFE09D2190140\n"
                                    ":100110002146017E17C20001FF5F16002148011928\n"
                                    ":10012000194E79234623965778239EDA3F01B2CAA7\n"
                                    ":100130003F0156702B5E712B722B732146013421C7\n"
                                    ":00000001FF\n";

inline constexpr char kSRecords[] =
    "S00F000068656C6C6F202020202000003C\r\n"
    "S11F00007C0802A6900100049421FFF07C6C1B787C8C23783C6000003863000026\r\n"
    "S11F001C4BFFFFE5398000007D83637880010014382100107C0803A64E800020E9\r\n"
    "S111003848656C6C6F20776F726C642E0A0042\r\n"
    "S5030003F9\r\n"
    "S9030000FC\r\n";

} // namespace examples
