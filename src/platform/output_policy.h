// How an output is opened, alike on every system: the decisions here, the
// system calls in each system's OutputFile (an `OutputSystem` of its own).
#ifndef TAMREL_OUTPUT_POLICY_H
#define TAMREL_OUTPUT_POLICY_H

namespace tamrel {

// What the output's name holds, as each system looked at it.
enum class OutputFound {
    nothing,      // a new output
    stream,       // standard output's or standard error's own file
    not_regular,  // a device, a FIFO, or what only the system can follow
    regular,      // a file, which a new one replaces
};

// `System` gives, for one output:
//   use_stream()          the standard stream, at its own position
//   write_as_it_is()      what is not a regular file, opened for writing
//   keep_existing()       the regular file opened for writing (false: it takes none)
//   must_write_in_place() whether the file can't be replaced by another
//   write_in_place()      the existing file (or the name) written directly
//   make_temp()           a temporary file beside the output
//   refused()             whether make_temp failed because the folder takes no new file
//   note_refused(bool)    the output's folder_refused()
//   replace()             the temporary file made fit to replace the output
template <class System>
bool open_output_as_policy(System& system, OutputFound found) {
    switch (found) {
    case OutputFound::stream:
        // At the stream's own position, never truncated: ">>" appends.
        return system.use_stream();
    case OutputFound::not_regular:
        return system.write_as_it_is();
    case OutputFound::regular:
        // The file must take writing as before: a read-only output stays so.
        if (!system.keep_existing()) return false;
        break;
    case OutputFound::nothing:
        break;
    }
    if (system.must_write_in_place()) return system.write_in_place();
    if (!system.make_temp()) {
        const bool refused = system.refused();
        system.note_refused(found == OutputFound::nothing && refused);
        // Only a folder that takes no new file is written past; a full disk
        // must not cost the output it already holds.
        return refused && system.write_in_place();
    }
    return system.replace();
}

}  // namespace tamrel

#endif
