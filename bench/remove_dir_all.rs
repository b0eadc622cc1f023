// Bench helper for bench/remove_folder.sh (not a test): the standard library's own removal,
// std::fs::remove_dir_all, on the folder named. On Windows it walks the tree through handles,
// opening each entry relative to its folder's handle and never following a link: the same
// technique as RemoveFolder, without its ownership takeover and protected-area checks.
// Exit code 0 when the folder is gone, 1 when the removal failed, 2 on a wrong command line.
use std::env;
use std::fs;
use std::process::exit;

fn main() {
    let args: Vec<String> = env::args().collect();
    if args.len() != 2 {
        eprintln!("usage: remove_dir_all <folder>");
        exit(2);
    }
    if let Err(error) = fs::remove_dir_all(&args[1]) {
        eprintln!("remove_dir_all: {}", error);
        exit(1);
    }
}
