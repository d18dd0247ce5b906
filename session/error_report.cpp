/*
 * Rethrows a captured exception so that the first matching catch clause picks the text and plain
 * flag.
 */
#include "error_report.h"

#include "errors.h"

#include <new>

error_report report_of(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const no_picture_error& e) {
        return {e.what(), true};
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, whose clause would otherwise take it.
        return {out_of_memory_error("this operation").what(), false};
    } catch (const std::exception& e) {
        return {e.what(), false};
    } catch (...) {
        return {"", false};
    }
}
