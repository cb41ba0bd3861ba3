#include "sim/engine/uno_board.h"

#include <simavr/avr_adc.h>
#include <simavr/avr_ioport.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace mrv::sim {
namespace {

// Data-space addresses of the three ports' PIN, DDR and PORT registers.
struct PortRegs {
    char name;
    uint16_t pin, ddr, port;
};
constexpr PortRegs kPortB { 'B', 0x23, 0x24, 0x25 };
constexpr PortRegs kPortC { 'C', 0x26, 0x27, 0x28 };
constexpr PortRegs kPortD { 'D', 0x29, 0x2A, 0x2B };

struct PinWire {
    const PortRegs* port;
    int bit;
};

PinWire wireOf(int pin)
{
    if (pin < 8)
        return { &kPortD, pin };
    if (pin < 14)
        return { &kPortB, pin - 8 };
    return { &kPortC, pin - 14 };
}

// The six PWM pins: the timer control register A holding the pin's compare-output bits,
// the bit that turns non-inverting output on, and the compare register (low byte).
struct PwmWire {
    int pin;
    uint16_t tccrA;
    uint8_t comBit;
    uint16_t ocr;
};
constexpr PwmWire kPwm[] = {
    { 3, 0xB0, 0x20, 0xB4 }, // OC2B
    { 5, 0x44, 0x20, 0x48 }, // OC0B
    { 6, 0x44, 0x80, 0x47 }, // OC0A
    { 9, 0x80, 0x80, 0x88 }, // OC1A
    { 10, 0x80, 0x20, 0x8A }, // OC1B
    { 11, 0xB0, 0x80, 0xB3 }, // OC2A
};

// The core logs through one process-wide function; the board keeps its last error line.
std::string g_lastLog;

void logger(avr_t*, const int level, const char* format, va_list ap)
{
    if (level > LOG_ERROR)
        return;
    char line[256];
    vsnprintf(line, sizeof line, format, ap);
    g_lastLog = line;
    while (!g_lastLog.empty() && (g_lastLog.back() == '\n' || g_lastLog.back() == '\r'))
        g_lastLog.pop_back();
}

// The pacing of simulated time against the wall clock is the caller's: the core must not sleep.
void noSleep(avr_t*, avr_cycle_count_t)
{
}

} // namespace

UnoBoard::UnoBoard()
{
    avr_global_logger_set(logger);
    m_avr = avr_make_mcu_by_name(kChip);
    if (!m_avr)
        throw std::runtime_error("the simulator core has no ATmega328P");
    avr_init(m_avr);
    m_avr->frequency = kClockHz;
    m_avr->vcc = m_avr->avcc = m_avr->aref = kMillivoltsMax;
    m_avr->log = LOG_ERROR;
    m_avr->sleep = noSleep;

    // The UART must not echo lines on the console: this process's output is its control channel.
    uint32_t flags = 0;
    avr_ioctl(m_avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~AVR_UART_FLAG_STDIO;
    avr_ioctl(m_avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(avr_io_getirq(m_avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), onUartOut, this);
    avr_irq_register_notify(avr_io_getirq(m_avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), onXon, this);
    avr_irq_register_notify(avr_io_getirq(m_avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF), onXoff, this);
    m_uartIn = avr_io_getirq(m_avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    m_adcIn = avr_io_getirq(m_avr, AVR_IOCTL_ADC_GETIRQ, 0);
    for (int pin = 0; pin < kPinCount; ++pin) {
        PinWire w = wireOf(pin);
        m_pinIrq[pin] = avr_io_getirq(m_avr, AVR_IOCTL_IOPORT_GETIRQ(w.port->name), w.bit);
    }
    // A sketch that turns a pull-up on or off changes what a released pin reads.
    // Every write counts, also one that repeats the value the register held before a reset.
    for (const PortRegs* p : { &kPortB, &kPortC, &kPortD }) {
        for (int which : { IOPORT_IRQ_REG_PORT, IOPORT_IRQ_DIRECTION_ALL }) {
            avr_irq_t* irq = avr_io_getirq(m_avr, AVR_IOCTL_IOPORT_GETIRQ(p->name), which);
            avr_irq_set_flags(irq, avr_irq_get_flags(irq) & ~IRQ_FLAG_FILTERED);
            avr_irq_register_notify(irq, onPortWrite, this);
        }
    }
    m_applied.fill(-1);
}

UnoBoard::~UnoBoard()
{
    if (m_avr) {
        avr_terminate(m_avr);
        free(m_avr);
    }
}

void UnoBoard::load(const Firmware& firmware)
{
    std::memset(m_avr->flash, 0xff, m_avr->flashend + 1);
    avr_loadcode(m_avr, const_cast<uint8_t*>(firmware.flash.data()), static_cast<uint32_t>(firmware.flash.size()), 0);
    m_codeEnd = static_cast<uint32_t>(firmware.flash.size());
    reset();
}

void UnoBoard::reset()
{
    g_lastLog.clear();
    avr_reset(m_avr);
    m_avr->frequency = kClockHz;
    m_xon = false;
    m_applied.fill(-1);
    applyDrives();
}

Halt UnoBoard::run(uint64_t untilCycle)
{
    if (!loaded())
        return Halt::None;
    while (m_avr->cycle < untilCycle) {
        int state = avr_run(m_avr);
        if (state == cpu_Done)
            return Halt::SleepWithInterruptsOff;
        if (state == cpu_Crashed || state == cpu_Stopped)
            return Halt::Crashed;
        if (m_avr->pc >= m_codeEnd)
            return Halt::Nowhere;
        if (m_portsWritten) {
            m_portsWritten = false;
            for (int pin = 0; pin < kPinCount; ++pin)
                applyDrive(pin);
        }
    }
    return Halt::None;
}

uint64_t UnoBoard::cycle() const
{
    return m_avr->cycle;
}

uint32_t UnoBoard::pc() const
{
    return m_avr->pc;
}

const std::string& UnoBoard::lastLog() const
{
    return g_lastLog;
}

void UnoBoard::setDrive(int pin, Drive drive)
{
    if (pin < 0 || pin >= kPinCount)
        return;
    m_drive[pin] = drive;
    m_applied[pin] = -1;
    applyDrive(pin);
}

void UnoBoard::setAnalog(int channel, int millivolts)
{
    if (channel < 0 || channel >= kAnalogCount)
        return;
    m_millivolts[channel] = millivolts < 0 ? 0 : millivolts > kMillivoltsMax ? kMillivoltsMax : millivolts;
    avr_raise_irq(m_adcIn + ADC_IRQ_ADC0 + channel, static_cast<uint32_t>(m_millivolts[channel]));
}

Pins UnoBoard::pins() const
{
    Pins p;
    const uint8_t* data = m_avr->data;
    for (int pin = 0; pin < kPinCount; ++pin) {
        PinWire w = wireOf(pin);
        uint8_t mask = static_cast<uint8_t>(1u << w.bit);
        bool out = data[w.port->ddr] & mask;
        bool latch = data[w.port->port] & mask;
        p.mode[pin] = out ? 'o' : latch ? 'u' : 'i';
        p.level[pin] = (out ? latch : (data[w.port->pin] & mask)) ? 1 : 0;
        p.pwm[pin] = -1;
    }
    for (const PwmWire& w : kPwm) {
        if (p.mode[w.pin] == 'o' && (data[w.tccrA] & w.comBit))
            p.pwm[w.pin] = data[w.ocr];
    }
    return p;
}

void UnoBoard::sendSerial(const char* data, size_t len)
{
    m_rx.insert(m_rx.end(), data, data + len);
    pumpSerial();
}

void UnoBoard::pumpSerial()
{
    while (m_xon && !m_rx.empty()) {
        uint8_t byte = static_cast<uint8_t>(m_rx.front());
        m_rx.pop_front();
        avr_raise_irq(m_uartIn, byte); // may call onXoff when the UART's buffer fills
    }
}

void UnoBoard::applyDrives()
{
    for (int pin = 0; pin < kPinCount; ++pin)
        applyDrive(pin);
    for (int ch = 0; ch < kAnalogCount; ++ch)
        avr_raise_irq(m_adcIn + ADC_IRQ_ADC0 + ch, static_cast<uint32_t>(m_millivolts[ch]));
}

void UnoBoard::applyDrive(int pin)
{
    PinWire w = wireOf(pin);
    uint8_t mask = static_cast<uint8_t>(1u << w.bit);
    if (m_avr->data[w.port->ddr] & mask) {
        m_applied[pin] = -1; // an output: the outside cannot change what it reads
        return;
    }
    int8_t level = 0;
    switch (m_drive[pin]) {
    case Drive::Low: level = 0; break;
    case Drive::High: level = 1; break;
    case Drive::Released: level = (m_avr->data[w.port->port] & mask) ? 1 : 0; break;
    }
    if (m_applied[pin] == level)
        return;
    m_applied[pin] = level;
    // Raise the pin only when it must change: a raised pin wakes the external-interrupt and
    // timer inputs wired to it, which then poll it for as long as it is held.
    if (((m_avr->data[w.port->pin] & mask) ? 1 : 0) == level)
        return;
    // The pin's line may still hold this level from before a reset, and a line that does not
    // change notifies nobody: let this raise through whatever the line held.
    avr_irq_t* irq = m_pinIrq[pin];
    uint8_t flags = avr_irq_get_flags(irq);
    avr_irq_set_flags(irq, flags & ~IRQ_FLAG_FILTERED);
    m_applying = true;
    avr_raise_irq(irq, static_cast<uint32_t>(level));
    m_applying = false;
    avr_irq_set_flags(irq, flags);
}

void UnoBoard::onUartOut(avr_irq_t*, uint32_t value, void* param)
{
    auto* self = static_cast<UnoBoard*>(param);
    if (self->m_serialOut)
        self->m_serialOut(static_cast<uint8_t>(value));
}

void UnoBoard::onXon(avr_irq_t*, uint32_t, void* param)
{
    auto* self = static_cast<UnoBoard*>(param);
    self->m_xon = true;
    self->pumpSerial();
}

void UnoBoard::onXoff(avr_irq_t*, uint32_t, void* param)
{
    static_cast<UnoBoard*>(param)->m_xon = false;
}

void UnoBoard::onPortWrite(avr_irq_t*, uint32_t, void* param)
{
    // Told before the register holds its new value: the drives are applied after the instruction.
    auto* self = static_cast<UnoBoard*>(param);
    if (!self->m_applying)
        self->m_portsWritten = true;
}

} // namespace mrv::sim
