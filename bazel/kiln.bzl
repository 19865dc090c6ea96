"""kiln_cc_toolchain: a Bazel C/C++ tool-chain whose archiver is kiln-ar.

Load it from the Kiln tree added as a repository (here named kiln) and call
it in any package of the workspace:

    load("@kiln//:kiln.bzl", "kiln_cc_toolchain")

    kiln_cc_toolchain(
        name = "lto",
        compiler = "/usr/bin/clang",
        compile_flags = ["-O2", "-flto"],
        link_flags = ["-fuse-ld=gold", "-flto", "-lstdc++"],
        include_directories = ["/usr/include", ...],
    )

then register it (register_toolchains("//<package>:lto") in WORKSPACE) and
build with --incompatible_enable_cc_toolchain_resolution (the default from
Bazel 7 on). docs/bazel.md has the whole set-up.

The archive action runs the tree's bin/kiln-ar, named by its path from the
execution root, with the tree's ar_files as its inputs; the compiler and
the other tools are the user's, by absolute path.
"""

load(
    "@bazel_tools//tools/cpp:cc_toolchain_config_lib.bzl",
    "action_config",
    "feature",
    "flag_group",
    "flag_set",
    "tool",
    "tool_path",
)

_C_COMPILE = ["c-compile"]
_CXX_COMPILE = [
    "c++-compile",
    "c++-header-parsing",
    "c++-module-compile",
    "linkstamp-compile",
]
_ASSEMBLE = ["assemble", "preprocess-assemble"]
_LINK = [
    "c++-link-executable",
    "c++-link-dynamic-library",
    "c++-link-nodeps-dynamic-library",
]
_ARCHIVE = "c++-link-static-library"

# Tools Bazel may run besides the compiler; "tools" replaces any of them.
_DEFAULT_TOOLS = {
    "ld": "/usr/bin/ld",
    "nm": "/usr/bin/nm",
    "objcopy": "/usr/bin/objcopy",
    "objdump": "/usr/bin/objdump",
    "strip": "/usr/bin/strip",
    "gcov": "/usr/bin/gcov",
}

def _flags_feature(name, actions, flags):
    return feature(
        name = name,
        enabled = True,
        flag_sets = [flag_set(
            actions = actions,
            flag_groups = [flag_group(flags = flags)],
        )] if flags else [],
    )

def _kiln_cc_toolchain_config_impl(ctx):
    tools = dict(_DEFAULT_TOOLS)
    tools.update(ctx.attr.tools)
    tools["gcc"] = ctx.attr.compiler
    # Bazel wants a path for "ar" as well, which only $(AR) would show: the
    # archive action runs the tree's kiln-ar (below). A plain ar there would
    # make archives without an index, so it names a program that fails.
    tools["ar"] = "/bin/false"
    tools.setdefault("cpp", ctx.attr.compiler)
    return cc_common.create_cc_toolchain_config_info(
        ctx = ctx,
        toolchain_identifier = ctx.label.name,
        host_system_name = "local",
        target_system_name = "local",
        target_cpu = ctx.attr.cpu,
        target_libc = "local",
        compiler = ctx.attr.compiler_name,
        abi_version = "local",
        abi_libc_version = "local",
        cxx_builtin_include_directories = ctx.attr.include_directories,
        tool_paths = [tool_path(name = k, path = v) for k, v in tools.items()],
        features = [
            _flags_feature("kiln_compile_flags", _C_COMPILE + _CXX_COMPILE + _ASSEMBLE, ctx.attr.compile_flags),
            _flags_feature("kiln_cxx_flags", _CXX_COMPILE, ctx.attr.cxx_flags),
            _flags_feature("kiln_link_flags", _LINK, ctx.attr.link_flags),
        ],
        # The archiver is a file of the tree, not a path: Bazel refuses ".."
        # in tool paths, so a path could not reach the tree from another
        # package. The implied features are Bazel's own "rcsD <output>" and
        # "@<parameter file>".
        action_configs = [action_config(
            action_name = _ARCHIVE,
            enabled = True,
            tools = [tool(tool = ctx.file._ar)],
            implies = ["archiver_flags", "linker_param_file"],
        )],
    )

kiln_cc_toolchain_config = rule(
    implementation = _kiln_cc_toolchain_config_impl,
    attrs = {
        "compiler": attr.string(mandatory = True),
        "compiler_name": attr.string(default = "clang"),
        "compile_flags": attr.string_list(),
        "cxx_flags": attr.string_list(),
        "link_flags": attr.string_list(),
        "include_directories": attr.string_list(),
        "tools": attr.string_dict(),
        "cpu": attr.string(default = "k8"),
        "_ar": attr.label(
            default = Label("//:archiver"),
            allow_single_file = True,
        ),
    },
    provides = [CcToolchainConfigInfo],
)

def kiln_cc_toolchain(
        name,
        compiler,
        compile_flags = [],
        cxx_flags = [],
        link_flags = [],
        include_directories = [],
        tools = {},
        compiler_name = "clang",
        cpu = "k8",
        exec_compatible_with = [],
        target_compatible_with = [],
        **kwargs):
    """A C/C++ tool-chain whose archive actions run Kiln's kiln-ar.

    Makes <name>_config (the configuration), <name>_cc (the cc_toolchain)
    and <name> (the toolchain to register).

    Args:
      name: name of the toolchain target to register.
      compiler: absolute path of the C/C++ compiler driver (e.g. clang); it
        also links.
      compile_flags: flags of every C and C++ compile (e.g. -O2 -flto).
      cxx_flags: flags of C++ compiles only (e.g. -std=c++17).
      link_flags: flags of every link (e.g. -fuse-ld=gold -flto -lstdc++).
      include_directories: the compiler's own include directories, which
        Bazel must know to accept the system headers a source includes.
      tools: absolute paths replacing the defaults of ld, nm, objcopy,
        objdump, strip, gcov and cpp.
      compiler_name: the compiler's name for select() and features.
      cpu: the target's CPU name in Bazel's terms.
      exec_compatible_with: constraints of the machines that run the tools.
      target_compatible_with: constraints of the platforms built for.
      **kwargs: common attributes (visibility, tags) of the toolchain target.
    """
    kiln_cc_toolchain_config(
        name = name + "_config",
        compiler = compiler,
        compiler_name = compiler_name,
        compile_flags = compile_flags,
        cxx_flags = cxx_flags,
        link_flags = link_flags,
        include_directories = include_directories,
        tools = tools,
        cpu = cpu,
    )
    empty = Label("//:empty")
    native.cc_toolchain(
        name = name + "_cc",
        toolchain_config = ":" + name + "_config",
        all_files = Label("//:ar_files"),
        ar_files = Label("//:ar_files"),
        as_files = empty,
        compiler_files = empty,
        dwp_files = empty,
        linker_files = empty,
        objcopy_files = empty,
        strip_files = empty,
        supports_param_files = True,
    )
    native.toolchain(
        name = name,
        toolchain = ":" + name + "_cc",
        toolchain_type = "@bazel_tools//tools/cpp:toolchain_type",
        exec_compatible_with = exec_compatible_with,
        target_compatible_with = target_compatible_with,
        **kwargs
    )
