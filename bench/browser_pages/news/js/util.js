export function markRead(links) {
    for (const link of links)
        link.dataset.seen = "no";
}
