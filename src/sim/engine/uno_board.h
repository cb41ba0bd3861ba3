#pragma once

// One simulated ATmega328P at 16 MHz, wired as an Uno: digital pins D0-D13, analog pins
// A0-A5 (D14-D19), its UART as the board's serial port.

#include "sim/engine/firmware.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

struct avr_t;
struct avr_irq_t;

namespace mrv::sim {

inline constexpr uint32_t kClockHz = 16'000'000;
inline constexpr int kPinCount = 20; ///< D0-D13, then A0-A5 as D14-D19
inline constexpr int kAnalogCount = 6;
inline constexpr int kMillivoltsMax = 5000;

/// What the outside does to an input pin: hold it low or high (a button), or let go of it
/// (the pin then reads its pull-up: high when the sketch turned the pull-up on, else low).
enum class Drive { Released, Low, High };

/// How the CPU stopped on its own.
enum class Halt {
    None,
    SleepWithInterruptsOff, ///< asleep with no interrupt that could ever wake it
    Nowhere, ///< the program counter left the loaded program
    Crashed, ///< the core refused an instruction
};

/// The pins as a snapshot.
struct Pins {
    std::array<uint8_t, kPinCount> level {}; ///< 0 or 1: the output latch of an output, the input of an input
    std::array<char, kPinCount> mode {}; ///< 'o' output, 'i' input, 'u' input with pull-up
    std::array<int, kPinCount> pwm {}; ///< duty 0-255 while a timer drives the pin, else -1
    bool operator==(const Pins&) const = default;
};

class UnoBoard {
public:
    UnoBoard();
    ~UnoBoard();
    UnoBoard(const UnoBoard&) = delete;
    UnoBoard& operator=(const UnoBoard&) = delete;

    /// Replaces the program and starts it from reset.
    void load(const Firmware& firmware);
    bool loaded() const { return m_codeEnd > 0; }
    /// Resets the CPU and its peripherals; the program stays, inputs stay as the outside holds them.
    void reset();
    /// Runs until the cycle counter reaches `untilCycle` or the CPU halts.
    Halt run(uint64_t untilCycle);
    uint64_t cycle() const;
    /// The program counter in bytes.
    uint32_t pc() const;
    /// The last error the core logged (why it crashed), may be empty.
    const std::string& lastLog() const;

    void setDrive(int pin, Drive drive);
    /// Sets the voltage on A0-A5, clamped to 0-5 V.
    void setAnalog(int channel, int millivolts);
    Pins pins() const;

    /// Bytes the sketch sends on its serial port.
    void setSerialOut(std::function<void(uint8_t)> out) { m_serialOut = std::move(out); }
    /// Queues bytes for the sketch's serial input; they enter the UART as it takes them.
    void sendSerial(const char* data, size_t len);
    /// Bytes queued and not yet taken by the UART.
    size_t serialQueued() const { return m_rx.size(); }
    /// Drops queued input (a reset of the board's serial link).
    void clearSerial() { m_rx.clear(); }

private:
    static void onUartOut(avr_irq_t* irq, uint32_t value, void* param);
    static void onXon(avr_irq_t* irq, uint32_t value, void* param);
    static void onXoff(avr_irq_t* irq, uint32_t value, void* param);
    static void onPortWrite(avr_irq_t* irq, uint32_t value, void* param);
    void pumpSerial();
    void applyDrives();
    void applyDrive(int pin);

    avr_t* m_avr = nullptr;
    uint32_t m_codeEnd = 0; ///< size of the loaded program; 0 before the first load
    std::array<Drive, kPinCount> m_drive {};
    std::array<int, kAnalogCount> m_millivolts {};
    std::function<void(uint8_t)> m_serialOut;
    std::deque<char> m_rx;
    bool m_xon = false; ///< the UART has room for another byte
    bool m_applying = false; ///< set while drives are applied, so their own echoes do not re-enter
    bool m_portsWritten = false; ///< a port or direction register changed since the last instruction
    std::array<int8_t, kPinCount> m_applied {}; ///< level last put on each input pin, -1 when none
    avr_irq_t* m_uartIn = nullptr;
    avr_irq_t* m_adcIn = nullptr;
    std::array<avr_irq_t*, kPinCount> m_pinIrq {};
};

} // namespace mrv::sim
