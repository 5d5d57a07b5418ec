// Kernel log: a message starts with a level byte pair (SOH, level digit).
#pragma once

// Joins a level prefix to the format by literal concatenation at compile time, so the pr_ macros
// need a string literal as format.
#define KERN_SOH "\001"
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_CONT KERN_SOH "c"

extern "C" int _printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#define printk(fmt, ...) _printk(fmt, ##__VA_ARGS__)
#ifndef pr_fmt
// Define pr_fmt before including this header to give a source file's messages a common prefix.
#define pr_fmt(fmt) fmt
#endif
#define pr_emerg(fmt, ...) _printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) _printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) _printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice(fmt, ...) _printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) _printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
// Leaves out pr_fmt, which would repeat the prefix in mid-line.
#define pr_cont(fmt, ...) _printk(KERN_CONT fmt, ##__VA_ARGS__)
