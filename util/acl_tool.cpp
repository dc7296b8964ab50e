/*
 * Runs kAclTool with one option and one tree::fd_path argument per descriptor. Those descriptors
 * are passed to the child, its input comes from /dev/null, all other descriptors are closed, and
 * it runs in "/".
 */
#include "kestacl.hpp"

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "kesttree.hpp"

namespace kest {

Result acl_tool(const char *option, std::initializer_list<int> fds) {
    Options o;
    Argv argv;
    try {
        // A null option is passed as an empty argument.
        argv.args = {kAclTool, option ? option : ""};
        for (const int fd : fds) argv.args.push_back(tree::fd_path(fd));
        o.inherit_fds.assign(fds.begin(), fds.end());
    } catch (const std::bad_alloc &) {
        // An allocation failure is reported as a start failure with ENOMEM, without running
        // anything.
        return Result::of_start_failure(ENOMEM, false);
    }
    o.input = Input::DevNull;
    o.close_other_fds = true;
    o.keep_status = true;
    o.directory = "/";
    return run(argv, o);
}

}  // namespace kest
